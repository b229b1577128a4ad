# PACKAGING_HARDENING: the compiler and linker flags Debian builds its packages with
# (dpkg-buildflags with every hardening feature: fortified functions, stack protector, format
# checks, read-only relocations bound at load time, position-independent executables), plus
# debugging information that the packages move into their debug symbols package. On for the
# linux-release preset, from which the Debian packages are made.
option(PACKAGING_HARDENING "Build with the hardening flags of Debian packages" OFF)
if(PACKAGING_HARDENING AND NOT WIN32)
  find_program(DPKG_BUILDFLAGS dpkg-buildflags)
  if(DPKG_BUILDFLAGS)
    foreach(kind CPPFLAGS CXXFLAGS CFLAGS LDFLAGS)
      execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
        ${DPKG_BUILDFLAGS} --get ${kind}
        OUTPUT_VARIABLE flags_${kind} OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
      separate_arguments(flags_${kind} UNIX_COMMAND "${flags_${kind}}")
    endforeach()
    # The build type chooses the optimisation; the rest is kept.
    list(FILTER flags_CXXFLAGS EXCLUDE REGEX "^-O")
    list(FILTER flags_CFLAGS EXCLUDE REGEX "^-O")
  else()
    # Without dpkg-dev: the same features spelt out.
    set(flags_CPPFLAGS -D_FORTIFY_SOURCE=2)
    set(flags_CXXFLAGS -g -fstack-protector-strong -Wformat -Werror=format-security)
    set(flags_CFLAGS ${flags_CXXFLAGS})
    set(flags_LDFLAGS -Wl,-z,relro -Wl,-z,now)
  endif()
  # Newer dpkg adds these two by default; older ones leave them out.
  include(CheckCXXCompilerFlag)
  foreach(flag -fstack-clash-protection -fcf-protection)
    string(MAKE_C_IDENTIFIER "PACKAGING_HAS${flag}" has_flag)
    check_cxx_compiler_flag(${flag} ${has_flag})
    if(${has_flag} AND NOT flag IN_LIST flags_CXXFLAGS)
      list(APPEND flags_CXXFLAGS ${flag})
      list(APPEND flags_CFLAGS ${flag})
    endif()
  endforeach()
  add_compile_options(${flags_CPPFLAGS} "$<$<COMPILE_LANGUAGE:CXX>:${flags_CXXFLAGS}>"
    "$<$<COMPILE_LANGUAGE:C>:${flags_CFLAGS}>")
  add_link_options(${flags_LDFLAGS})
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  include(CheckPIESupported)
  check_pie_supported()
endif()
