# cmake -DINPUT=file -DOUTPUT=file.cpp -DNAMESPACE=ns -DSYMBOL=name -P embed_binary.cmake
# Writes a source defining `std::span<const std::uint8_t> ns::name()` over the file's bytes.
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n  " bytes "${bytes}")
file(WRITE "${OUTPUT}" "// Generated from ${INPUT}; do not edit.\n#include <cstdint>\n#include <span>\n\nnamespace ${NAMESPACE} {\n\nstd::span<const std::uint8_t> ${SYMBOL}() {\n  static constexpr std::uint8_t bytes[] = {\n  ${bytes}\n  };\n  return bytes;\n}\n\n}  // namespace ${NAMESPACE}\n")
