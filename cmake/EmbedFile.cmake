# Writes a C++ source that holds the bytes of INPUT as `const char <SYMBOL>Data[]` (with a NUL
# after them) and their count as `const size_t <SYMBOL>Size`. Run with cmake -P:
#   cmake -DINPUT=file -DOUTPUT=file.cpp -DSYMBOL=name -P EmbedFile.cmake
file(READ "${INPUT}" content HEX)
string(LENGTH "${content}" hexLength)
math(EXPR size "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${content}")
file(WRITE "${OUTPUT}.tmp"
    "#include <cstddef>\n"
    "extern const char ${SYMBOL}Data[];\n"
    "extern const size_t ${SYMBOL}Size;\n"
    "const char ${SYMBOL}Data[] = {${bytes}'\\0'};\n"
    "const size_t ${SYMBOL}Size = ${size};\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
