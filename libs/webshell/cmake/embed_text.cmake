# cmake -DINPUT=file -DOUTPUT=file.cpp -DSYMBOL=name -P embed_text.cmake
# Writes a .cpp that defines `const char* const NAME` (NUL-terminated text)
# with the bytes of INPUT, so scripts stay in their own .js files.
file(READ "${INPUT}" content HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${content}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}; do not edit.\n"
  "namespace webshell::gtk {\n"
  "namespace {\nconst unsigned char bytes[] = {${bytes}0x00};\n}\n"
  "extern const char* const ${SYMBOL};\n"
  "const char* const ${SYMBOL} = reinterpret_cast<const char*>(bytes);\n}\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
