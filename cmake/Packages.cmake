# Packages made by CPack from the install rules (cpack in the build folder):
# - POSIX hosts (from linux-release): Debian packages, one per component: libpackaging1 (the
#   shared library), libpackaging-dev (headers, CMake and pkg-config files) and tessaly-pkg (the
#   tool with the library linked in, its manual page and completion), python3-tessaly-packaging
#   (the Python module), each installable with apt-get install ./FILE.deb, and
#   the debug symbols of the library and the tool (-dbgsym .ddeb files).
# - Windows (from windows-release): one zip with the stripped packaging.dll and the runtime DLLs
#   it needs, tessaly-pkg.exe, the import libraries for MinGW (packaging.dll.a) and Microsoft's
#   tools (packaging.lib, packaging.def), the headers, the CMake package configuration,
#   README.txt and LICENSE.txt.
set(CPACK_PACKAGE_NAME packaging)
set(CPACK_PACKAGE_VENDOR "Tessaly")
set(CPACK_PACKAGE_CONTACT "Tessaly packaging maintainers <packaging@tessaly.invalid>")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/packages)
set(CPACK_SOURCE_IGNORE_FILES "/build/;/\\\\.git/")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME packaging-${PROJECT_VERSION}-win32)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_STRIP_FILES ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL runtime dev tool python)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(PACKAGING_DEB_RELEASE 1)
  set(CPACK_DEBIAN_PACKAGE_RELEASE ${PACKAGING_DEB_RELEASE})
  set(CPACK_DEBIAN_PACKAGE_SOURCE packaging)
  set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
  # Dependencies on the C and C++ runtimes from the binaries (the tool holds the library and the
  # C++ runtime itself and needs the C runtime alone); the library's shlibs file for programs
  # built against it. Without dpkg-shlibdeps the Depends would be empty, so cpack refuses to run
  # (cmake/debian/cpack-checks.cmake).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/debian/cpack-checks.cmake)
  # Stripped binaries; their debugging information goes into a -dbgsym package each.
  set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)

  # Descriptions: the synopsis, then paragraphs of the extended description (CPack indents them).
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libpackaging${PROJECT_VERSION_MAJOR})
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "package management library of the Tessaly server
The packaging library reads the application packages of a Tessaly server:
their configuration, the packages they require, their data folders and
global properties, and it activates, embeds and uninstalls them.

This package holds the shared library.")
  # ldconfig runs through dpkg's trigger instead of maintainer scripts.
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
  set(CPACK_DEBIAN_DEV_PACKAGE_NAME libpackaging-dev)
  set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEV_DESCRIPTION "development files of the Tessaly packaging library
The packaging library reads the application packages of a Tessaly server:
their configuration, the packages they require, their data folders and
global properties, and it activates, embeds and uninstalls them.

This package holds the C++ and C headers, the CMake package configuration
and the pkg-config file.")
  set(CPACK_DEBIAN_TOOL_PACKAGE_NAME tessaly-pkg)
  set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION admin)
  set(CPACK_DEBIAN_TOOL_DESCRIPTION "inspect and manage the packages of a Tessaly server
tessaly-pkg lists the application packages of a Tessaly server, shows their
settings, validates their configuration, draws the packages they require as
a graph, and activates, embeds and uninstalls them, in text or JSON.")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-tessaly-packaging)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3:any")
  set(CPACK_DEBIAN_PYTHON_DESCRIPTION "Python interface to the Tessaly packaging library
The packaging library reads the application packages of a Tessaly server:
their configuration, the packages they require, their data folders and
global properties, and it activates, embeds and uninstalls them.

This package holds the Python 3 module tessaly_packaging, which calls the
library's C interface through ctypes.")
  # CPack knows neither Multi-Arch nor the trigger's place of the ldconfig call: both are
  # mended in the finished packages.
  set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian/finish-packages.cmake)

  # Each package's copyright and changelog, as Debian policy places and compresses them. Only
  # the packages install them (EXCLUDE_FROM_ALL keeps them out of cmake --install).
  file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE license_lines)
  set(PACKAGING_LICENSE_TEXT "")
  foreach(line IN LISTS license_lines)
    if(line STREQUAL "")
      string(APPEND PACKAGING_LICENSE_TEXT " .\n")
    else()
      string(APPEND PACKAGING_LICENSE_TEXT " ${line}\n")
    endif()
  endforeach()
  string(REGEX REPLACE "\n$" "" PACKAGING_LICENSE_TEXT "${PACKAGING_LICENSE_TEXT}")
  set(debian_dir ${PROJECT_BINARY_DIR}/debian)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/copyright.in ${debian_dir}/copyright @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${debian_dir}/changelog @ONLY)
  find_program(GZIP_PROGRAM gzip REQUIRED)
  add_custom_command(OUTPUT ${debian_dir}/changelog.Debian.gz
    COMMAND ${GZIP_PROGRAM} -9nc ${debian_dir}/changelog > ${debian_dir}/changelog.Debian.gz
    DEPENDS ${debian_dir}/changelog)
  add_custom_target(packaging-debian-changelog ALL DEPENDS ${debian_dir}/changelog.Debian.gz)
  foreach(component RUNTIME DEV TOOL PYTHON)
    string(TOLOWER ${component} name)
    set(package ${CPACK_DEBIAN_${component}_PACKAGE_NAME})
    install(FILES ${debian_dir}/copyright ${debian_dir}/changelog.Debian.gz
      DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${name} EXCLUDE_FROM_ALL)
    install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/lintian-overrides
      DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${package}
      COMPONENT ${name} EXCLUDE_FROM_ALL)
  endforeach()
endif()

include(CPack)

cpack_add_component(runtime DISPLAY_NAME "Shared library"
  DESCRIPTION "The package-management library of the Tessaly server (shared library).")
cpack_add_component(dev DISPLAY_NAME "Development files" DEPENDS runtime
  DESCRIPTION "Headers, CMake package configuration and pkg-config file of the packaging library.")
cpack_add_component(python DISPLAY_NAME "Python module" DEPENDS runtime
  DESCRIPTION "The Python module tessaly_packaging over the C interface.")
# On POSIX hosts the tool has the library linked in (tools/CMakeLists.txt): no libpackaging1.
set(tool_depends "")
if(WIN32)
  set(tool_depends DEPENDS runtime)
endif()
cpack_add_component(tool DISPLAY_NAME "tessaly-pkg" ${tool_depends}
  DESCRIPTION "tessaly-pkg: inspect and manage the application packages of a Tessaly server.")
