# Writes a C++ source that carries a text file byte for byte:
#   cmake -DIN=<file> -DOUT=<source> -DSYMBOL=<function name> -P embed_text.cmake
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE "${OUT}" "// Generated from ${IN}; do not edit.\n#include <string_view>\nnamespace cv::modules {\nnamespace {\nconst char kBytes[${size} + 1] = {${bytes} 0};\n}\nstd::string_view ${SYMBOL}() { return std::string_view(kBytes, ${size}); }\n}  // namespace cv::modules\n")
