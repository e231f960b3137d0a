# What `cmake --install` adds beside the libraries (installed with their
# headers and package files by matchmaker/), and the Debian packages that
# `cpack -G DEB` makes of it all from the build folder, laid out as Debian
# lays out a C library: each library in a package named after its SONAME,
# the headers, .so links, .pc and CMake files in the development package,
# the programs in one of their own.
set(QAV_DEBIAN ${PROJECT_SOURCE_DIR}/cmake/debian)

# Debian wants changelogs and manual pages compressed, without a time stamp
# so that a rebuild makes the same package.
find_program(QAV_GZIP gzip REQUIRED)
function(qav_gzip out source)
  get_filename_component(name ${source} NAME)
  set(${out} ${PROJECT_BINARY_DIR}/compressed/${name}.gz PARENT_SCOPE)
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/compressed)
  execute_process(COMMAND ${QAV_GZIP} -9nc ${source}
    OUTPUT_FILE ${PROJECT_BINARY_DIR}/compressed/${name}.gz COMMAND_ERROR_IS_FATAL ANY)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
endfunction()

qav_gzip(QAV_CHANGELOG ${QAV_DEBIAN}/changelog)
qav_gzip(QAV_CACHESWEEP_MAN ${PROJECT_SOURCE_DIR}/sweeper/cachesweep.1)
qav_gzip(QAV_QAVREG_MAN ${PROJECT_SOURCE_DIR}/platform/tools/qavreg.1)

# Everything installed that is built: `cmake --build DIR --target shipped`
# before `cmake --install DIR`, whatever was built in DIR before (the demo
# builds one library only).
add_custom_target(shipped)
add_dependencies(shipped lobbylink lobbyhub cachesweep qavreg)

install(TARGETS cachesweep qavreg RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
install(FILES ${QAV_CACHESWEEP_MAN} ${QAV_QAVREG_MAN} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT development)
install(FILES
    ${PROJECT_SOURCE_DIR}/examples/sample_host.c
    ${PROJECT_SOURCE_DIR}/examples/sample_host_hub.c
    ${PROJECT_SOURCE_DIR}/examples/ad_picture.c
    ${PROJECT_SOURCE_DIR}/examples/ad_picture.h
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT development)

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "QAV")
set(CPACK_PACKAGE_CONTACT "QAV developers <dev@qav.example>")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
# Dependencies come from what the libraries and programs link; the
# development package needs the libraries of exactly its own version.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# A game built against this version runs with any later one of the same
# SONAME.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

# qav_debian_package(component package section summary description): the
# package's name, section and description, and the copyright file and
# changelog every package carries in its own doc folder (Debian's files,
# left out of a plain `cmake --install`).
function(qav_debian_package component package section summary description)
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package} PARENT_SCOPE)
  set(CPACK_DEBIAN_${upper}_PACKAGE_SECTION ${section} PARENT_SCOPE)
  set(CPACK_DEBIAN_${upper}_DESCRIPTION "${summary}\n${description}" PARENT_SCOPE)
  install(FILES ${QAV_DEBIAN}/copyright ${QAV_CHANGELOG}
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
endfunction()

set(about "The libraries give a game online play through the QAV online service:
login, message of the day, game lists and registration, chat and
advertisements.")
foreach(library lobbylink lobbyhub)
  string(TOUPPER ${library} upper)
  # Libraries in the loader's folders are announced to ldconfig by trigger,
  # not by maintainer scripts (dropped from CPack's packages afterwards).
  set(CPACK_DEBIAN_${upper}_PACKAGE_CONTROL_EXTRA ${QAV_DEBIAN}/triggers)
endforeach()
set(CPACK_POST_BUILD_SCRIPTS ${QAV_DEBIAN}/drop_ldconfig_scripts.cmake)
set(CPACK_PROJECT_CONFIG_FILE ${QAV_DEBIAN}/cpack_options.cmake)
qav_debian_package(lobbylink liblobbylink1 libs
  "asynchronous matchmaking library for the QAV online service"
  "${about}\n\nThis package holds Lobbylink, the asynchronous build, whose requests
are completed by the game's regular ping.")
qav_debian_package(lobbyhub liblobbyhub1 libs
  "blocking matchmaking library for the QAV online service"
  "${about}\n\nThis package holds Lobbyhub, the earlier build, whose requests wait
for the service before they return.")
qav_debian_package(development qav-dev libdevel
  "development files for the QAV matchmaking libraries"
  "${about}\n\nThis package holds the headers, the .so links, the pkg-config and
CMake package files of Lobbylink and Lobbyhub, and sample hosts.")
qav_debian_package(programs qav-tools utils
  "registry store and cache tools for the QAV matchmaking libraries"
  "qavreg reads and writes the registry store that the libraries share;
cachesweep clears a game's cached data from its install folder.")
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS lobbylink lobbyhub)
include(CPack)
