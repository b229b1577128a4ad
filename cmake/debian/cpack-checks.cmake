# Read by cpack before it builds packages. A Debian package made without dpkg-shlibdeps would
# carry an empty Depends, so the build stops instead.
if(CPACK_GENERATOR STREQUAL "DEB")
  cmake_policy(SET CMP0109 NEW) # a program must be executable, not only readable
  find_program(PACKAGING_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(NOT PACKAGING_DPKG_SHLIBDEPS)
    message(FATAL_ERROR "dpkg-shlibdeps not found: install dpkg-dev to build the Debian packages")
  endif()
endif()
# Each package's description begins with its own synopsis; CPack would put the project's
# summary in front of it.
if(CPACK_GENERATOR STREQUAL "DEB")
  unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
endif()
