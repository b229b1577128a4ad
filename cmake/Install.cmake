# Installation: the shared library, the public headers, the tool, a CMake package configuration
# (find_package(packaging CONFIG) gives packaging::packaging) and the pkg-config file packaging.pc.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(PACKAGING_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/packaging)

install(TARGETS packaging EXPORT packagingTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/packaging ${PROJECT_SOURCE_DIR}/include/tessaly
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")
if(WIN32)
  # The shared MinGW runtime that packaging.dll and its callers use (the build copies it beside
  # the library).
  foreach(runtime libgcc_s_dw2-1.dll libstdc++-6.dll libwinpthread-1.dll)
    install(FILES $<TARGET_FILE_DIR:packaging>/${runtime} DESTINATION ${CMAKE_INSTALL_BINDIR})
  endforeach()
endif()
if(TARGET tessaly-pkg)
  install(TARGETS tessaly-pkg RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(EXPORT packagingTargets
  NAMESPACE packaging::
  FILE packagingTargets.cmake
  DESTINATION ${PACKAGING_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/packagingConfig.cmake.in
  ${PROJECT_BINARY_DIR}/packagingConfig.cmake
  INSTALL_DESTINATION ${PACKAGING_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/packagingConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/packagingConfig.cmake
  ${PROJECT_BINARY_DIR}/packagingConfigVersion.cmake
  DESTINATION ${PACKAGING_CMAKE_DIR})

# pkg-config: the prefix is found from where packaging.pc lies, so an installation made with
# cmake --install --prefix, or moved afterwards, still points at itself.
set(PACKAGING_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(PACKAGING_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(PACKAGING_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(PACKAGING_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  file(RELATIVE_PATH up "/prefix/${PACKAGING_PC_DIR}" "/prefix")
  string(REGEX REPLACE "/$" "" up "${up}")
  set(PACKAGING_PC_PREFIX "\${pcfiledir}/${up}")
  set(PACKAGING_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(PACKAGING_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/packaging.pc.in
  ${PROJECT_BINARY_DIR}/packaging.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging.pc
  DESTINATION ${PACKAGING_PC_DIR})
