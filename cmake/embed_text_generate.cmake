# Script mode: writes the header of one embedded text file (see vq_embedded_text in embed_assets.cmake).
file(READ ${INPUT} hex HEX)
file(SIZE ${INPUT} size)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
get_filename_component(name ${INPUT} NAME)
file(WRITE ${HEADER} "#pragma once\n// Generated from ${name} by embed_text_generate.cmake.\n#include <string_view>\n\n"
  "inline constexpr char ${SYMBOL}_bytes[] = {${bytes}};\n"
  "inline constexpr std::string_view ${SYMBOL}(${SYMBOL}_bytes, ${size});\n")
