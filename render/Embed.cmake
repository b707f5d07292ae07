# Writes a C++ file that holds each input file as a byte array.
#   cmake -DOUT=<file.cpp> -DINPUTS="<symbol>=<path>;..." -P Embed.cmake
set(text "// Made by the build from render/resources/.\n#include <cstddef>\n#include <cstdint>\nnamespace ox::resources {\n")
foreach(entry ${INPUTS})
  string(REGEX REPLACE "=.*$" "" symbol "${entry}")
  string(REGEX REPLACE "^[^=]*=" "" path "${entry}")
  file(READ ${path} hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND text "extern const uint8_t ${symbol}[] = {${bytes}};\nextern const size_t ${symbol}Size = ${size};\n")
endforeach()
string(APPEND text "}\n")
file(WRITE ${OUT} "${text}")
