# Packages made by CPack from the install rules (cpack in the build folder):
# - POSIX hosts: Debian packages, one per component: libpackaging1 (the shared library),
#   libpackaging-dev (headers, CMake and pkg-config files) and tessaly-pkg (the tool, its manual
#   page and completion), each installable with apt-get install ./FILE.deb.
# - Windows: one zip with packaging.dll and the runtime DLLs it needs, tessaly-pkg.exe, the
#   import library, the headers and the CMake package configuration.
set(CPACK_PACKAGE_NAME packaging)
set(CPACK_PACKAGE_VENDOR "Tessaly")
set(CPACK_PACKAGE_CONTACT "Tessaly packaging maintainers <packaging@tessaly.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/packages)
set(CPACK_SOURCE_IGNORE_FILES "/build/;/\\\\.git/")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME packaging-${PROJECT_VERSION}-win32)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL runtime dev tool)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
  # Dependencies on the C and C++ runtimes from the binaries; the tool's on the library from
  # the library's own shlibs file.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libpackaging${PROJECT_VERSION_MAJOR})
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_DEV_PACKAGE_NAME libpackaging-dev)
  set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_TOOL_PACKAGE_NAME tessaly-pkg)
  set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION admin)
endif()

include(CPack)

cpack_add_component(runtime DISPLAY_NAME "Shared library"
  DESCRIPTION "The package-management library of the Tessaly server (shared library).")
cpack_add_component(dev DISPLAY_NAME "Development files" DEPENDS runtime
  DESCRIPTION "Headers, CMake package configuration and pkg-config file of the packaging library.")
cpack_add_component(tool DISPLAY_NAME "tessaly-pkg" DEPENDS runtime
  DESCRIPTION "tessaly-pkg: inspect and manage the application packages of a Tessaly server.")
