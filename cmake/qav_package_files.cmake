# The files a game's build finds a matchmaking library by: pkg-config and
# CMake package files. Installed ones are relocatable: they find the install
# prefix from their own folder, so a tree installed with another --prefix,
# unpacked from a package into a scratch folder or moved still works.
include(CMakePackageConfigHelpers)

# The path from the installed .pc file's folder up to the install prefix,
# or the absolute prefix when the library folder is given absolute.
function(qav_pc_prefix out)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(${out} ${CMAKE_INSTALL_PREFIX} PARENT_SCOPE)
  else()
    file(RELATIVE_PATH up /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
    string(REGEX REPLACE "/$" "" up "${up}")
    set(${out} "\${pcfiledir}/${up}" PARENT_SCOPE)
  endif()
endfunction()

# "${prefix}/dir" for a folder relative to the prefix, the folder itself
# when it is absolute.
function(qav_pc_dir out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} ${dir} PARENT_SCOPE)
  else()
    set(${out} "\${prefix}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

# qav_pkg_config(name description header_dir library_dir): <name>.pc for the
# installed library, and one in library_dir/pkgconfig for this build tree,
# which alone links with a run path (the demo and the tests run from here).
function(qav_pkg_config name description header_dir library_dir)
  set(PC_NAME ${name})
  set(PC_DESCRIPTION ${description})

  qav_pc_prefix(PC_PREFIX)
  qav_pc_dir(PC_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/${name})
  qav_pc_dir(PC_LIBDIR ${CMAKE_INSTALL_LIBDIR})
  set(PC_RPATH "")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/matchmaker.pc.in ${library_dir}/install/${name}.pc @ONLY)
  install(FILES ${library_dir}/install/${name}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

  set(PC_PREFIX ${PROJECT_BINARY_DIR})
  set(PC_INCLUDEDIR ${header_dir})
  set(PC_LIBDIR ${library_dir})
  set(PC_RPATH "-Wl,-rpath,\${libdir} ")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/matchmaker.pc.in ${library_dir}/pkgconfig/${name}.pc @ONLY)
endfunction()

# qav_cmake_package(package): find_package(<package> CONFIG) for the targets
# installed in the export set <package>Targets, as <package>::<target>.
function(qav_cmake_package package)
  set(QAV_PACKAGE ${package})
  set(dir ${CMAKE_INSTALL_LIBDIR}/cmake/${package})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/cmake/${package})
  install(EXPORT ${package}Targets NAMESPACE ${package}:: DESTINATION ${dir} COMPONENT development)
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/package_config.cmake.in
    ${out}/${package}Config.cmake INSTALL_DESTINATION ${dir})
  write_basic_package_version_file(${out}/${package}ConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${out}/${package}Config.cmake ${out}/${package}ConfigVersion.cmake DESTINATION ${dir}
    COMPONENT development)
endfunction()
