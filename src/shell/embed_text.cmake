# Writes OUTPUT: a C++ source defining the bytes of INPUT as `NAME` and its size as `NAME`Size.
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}.tmp"
  "#include <cstddef>\n"
  "namespace kolvane::shell::detail {\n"
  "extern const unsigned char ${NAME}[] = {${bytes} 0};\n"
  "extern const std::size_t ${NAME}Size = sizeof(${NAME}) - 1;\n"
  "}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
