# Writes a C++ source that holds a file's bytes as one NUL-terminated array.
#   cmake -DINPUT=page.html -DOUTPUT=web_page.cpp -DFUNCTION=WebPage -P embed_page.cmake
# Hex bytes, not a raw string literal: nothing in the file can end it early.
file(READ "${INPUT}" bytes HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.new"
  "// Made by src/web/embed_page.cmake from ${INPUT}; do not edit.\n"
  "#include \"web/web_page.h\"\n\n"
  "namespace {\nconst char BYTES[] = {\n${bytes}0x00};\n}  // namespace\n\n"
  "const char* ${FUNCTION}()\n{\n    return BYTES;\n}\n")
# Rewritten only when it changed, so that nothing rebuilds for nothing.
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
