# Debian hosts: libraries in the multiarch folder (lib/x86_64-linux-gnu), as the Debian packages
# need for pkg-config and the C++ runtime of a cross build; elsewhere GNUInstallDirs decides.
if(NOT WIN32 AND NOT DEFINED CMAKE_INSTALL_LIBDIR)
  find_program(DPKG_ARCHITECTURE dpkg-architecture)
  if(DPKG_ARCHITECTURE)
    execute_process(COMMAND ${DPKG_ARCHITECTURE} -qDEB_HOST_MULTIARCH
      OUTPUT_VARIABLE multiarch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(multiarch)
      set(CMAKE_INSTALL_LIBDIR lib/${multiarch} CACHE PATH "Object code libraries")
    endif()
  endif()
endif()
include(GNUInstallDirs)
