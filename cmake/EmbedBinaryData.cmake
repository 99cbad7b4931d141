# Writes a C++ source that defines the bytes of INPUT as `BinaryData::<NAME>` (a char array with a
# NUL after the bytes) and their count as `BinaryData::<NAME>Size`. Run with cmake -P:
#   cmake -DINPUT=file -DOUTPUT=file.cpp -DNAME=name -DHEADER=ui/BinaryData.h -P EmbedBinaryData.cmake
file(READ "${INPUT}" content HEX)
string(LENGTH "${content}" hexLength)
math(EXPR size "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${content}")
file(WRITE "${OUTPUT}.tmp"
    "#include \"${HEADER}\"\n"
    "namespace BinaryData\n{\n"
    "const char ${NAME}[] = {${bytes}'\\0'};\n"
    "const int ${NAME}Size = ${size};\n"
    "} // namespace BinaryData\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
