# cmake -DIN=packaging.def -DOUT=packaging_c.def -P c-exports.cmake: the module-definition file
# of the C interface alone (the ty_ functions, by name), from the one the linker writes for
# packaging.dll. Microsoft's tools can use only the C interface, so their import library is made
# from this one.
file(STRINGS "${IN}" lines)
set(text "LIBRARY packaging.dll\nEXPORTS\n")
set(count 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]*(ty_[a-z0-9_]+)([ \t]|$)")
    string(APPEND text "    ${CMAKE_MATCH_1}\n")
    math(EXPR count "${count} + 1")
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${IN} exports no ty_ function")
endif()
file(WRITE "${OUT}" "${text}")
