# What `cmake --install` adds beside the libraries (installed with their
# headers and package files by matchmaker/), and the Debian package that
# `cpack -G DEB` makes of it all from the build folder.
install(TARGETS cachesweep qavreg RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES
    ${PROJECT_SOURCE_DIR}/examples/sample_host.c
    ${PROJECT_SOURCE_DIR}/examples/sample_host_hub.c
    ${PROJECT_SOURCE_DIR}/examples/ad_picture.c
    ${PROJECT_SOURCE_DIR}/examples/ad_picture.h
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "QAV")
set(CPACK_PACKAGE_CONTACT "QAV developers <dev@qav.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# Dependencies come from what the libraries and programs link, and the
# package says which libraries it provides.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
include(CPack)
