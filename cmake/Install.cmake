# Installation: the shared library, the public headers, the tool, a CMake package configuration
# (find_package(packaging CONFIG) gives packaging::packaging) and the pkg-config file packaging.pc.
# Three components, the split the packages follow: runtime (the shared library), dev (headers,
# import library, CMake and pkg-config files) and tool (tessaly-pkg, its manual page and bash
# completion).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(PACKAGING_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/packaging)

install(TARGETS packaging EXPORT packagingTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# Every public header there is, whoever adds one.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/packaging ${PROJECT_SOURCE_DIR}/include/tessaly
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT dev
  FILES_MATCHING PATTERN "*.h")
if(WIN32)
  # The shared MinGW runtime that packaging.dll and its callers use (the build copies it beside
  # the library).
  foreach(runtime libgcc_s_dw2-1.dll libstdc++-6.dll libwinpthread-1.dll)
    install(FILES $<TARGET_FILE_DIR:packaging>/${runtime} DESTINATION ${CMAKE_INSTALL_BINDIR}
      COMPONENT runtime)
    # A stripped installation (cmake --install --strip, the zip) strips the runtime too.
    install(CODE "if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded
          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${runtime}\"
          COMMAND_ERROR_IS_FATAL ANY)
      endif()" COMPONENT runtime)
  endforeach()
  # For programs built with Microsoft's tools: packaging.lib, their import library of the C
  # interface, made with llvm-dlltool from packaging.def, the C functions alone (from which
  # lib /def:packaging.def /machine:x86 makes the same library).
  set(c_def ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/packaging_c.def)
  set(msvc_lib ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/packaging.lib)
  find_program(LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-16 llvm-dlltool-15 llvm-dlltool-14)
  set(make_lib "")
  if(LLVM_DLLTOOL)
    set(make_lib COMMAND ${LLVM_DLLTOOL} -m i386 -d ${c_def} -D packaging.dll -l ${msvc_lib})
  else()
    message(WARNING "llvm-dlltool not found: no packaging.lib for Microsoft's tools")
  endif()
  add_custom_command(OUTPUT ${c_def} ${msvc_lib}
    COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/packaging.def -DOUT=${c_def}
      -P ${PROJECT_SOURCE_DIR}/cmake/c-exports.cmake
    ${make_lib}
    DEPENDS packaging ${PROJECT_SOURCE_DIR}/cmake/c-exports.cmake
    COMMENT "packaging.def and packaging.lib of the C interface")
  add_custom_target(packaging-msvc-import ALL DEPENDS ${c_def})
  install(FILES ${c_def} DESTINATION ${CMAKE_INSTALL_LIBDIR} RENAME packaging.def COMPONENT dev)
  if(LLVM_DLLTOOL)
    install(FILES ${msvc_lib} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
  endif()
  # What is inside the zip and how to link against it; the licence.
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/windows/README.txt DESTINATION . COMPONENT dev)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt COMPONENT dev)
endif()
if(TARGET tessaly-pkg)
  install(TARGETS tessaly-pkg RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
  if(NOT WIN32)
    # The manual page, compressed as Debian installs them, and the completion bash loads on
    # demand by the command's name.
    configure_file(${PROJECT_SOURCE_DIR}/tools/share/tessaly-pkg.1.in
      ${PROJECT_BINARY_DIR}/tessaly-pkg.1 @ONLY)
    find_program(GZIP_PROGRAM gzip REQUIRED)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/tessaly-pkg.1.gz
      COMMAND ${GZIP_PROGRAM} -9nkf ${PROJECT_BINARY_DIR}/tessaly-pkg.1
      DEPENDS ${PROJECT_BINARY_DIR}/tessaly-pkg.1)
    add_custom_target(tessaly-pkg-manual ALL DEPENDS ${PROJECT_BINARY_DIR}/tessaly-pkg.1.gz)
    install(FILES ${PROJECT_BINARY_DIR}/tessaly-pkg.1.gz
      DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
    install(FILES ${PROJECT_SOURCE_DIR}/tools/share/tessaly-pkg.bash
      DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
      RENAME tessaly-pkg COMPONENT tool)
  endif()
endif()

if(NOT WIN32)
  # The Python module (ctypes over the C interface), for the Debian package python3-tessaly-
  # packaging only: pip installs it elsewhere from python/.
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/tessaly_packaging
    DESTINATION lib/python3/dist-packages COMPONENT python EXCLUDE_FROM_ALL
    PATTERN __pycache__ EXCLUDE)
endif()

install(EXPORT packagingTargets
  NAMESPACE packaging::
  FILE packagingTargets.cmake
  DESTINATION ${PACKAGING_CMAKE_DIR}
  COMPONENT dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/packagingConfig.cmake.in
  ${PROJECT_BINARY_DIR}/packagingConfig.cmake
  INSTALL_DESTINATION ${PACKAGING_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/packagingConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/packagingConfig.cmake
  ${PROJECT_BINARY_DIR}/packagingConfigVersion.cmake
  DESTINATION ${PACKAGING_CMAKE_DIR}
  COMPONENT dev)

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
  DESTINATION ${PACKAGING_PC_DIR}
  COMPONENT dev)

include(${PROJECT_SOURCE_DIR}/cmake/Packages.cmake)
