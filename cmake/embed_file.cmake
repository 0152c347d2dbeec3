# Script mode: writes a C++ source that embeds one file's bytes with the assembler's .incbin.
#   cmake -DINPUT=<file> -DSYMBOL=<name> -DOUTPUT=<cpp> -P embed_file.cmake
# The file's digest is written into the source too: a compiler cache hashes the source, never the
# file that .incbin reads, and would otherwise hand out an object with the old bytes.
file(SHA256 "${INPUT}" digest)
set(content "// Generated at build time; do not edit.
#include <cstddef>
#include <string_view>

__asm__(\".section .rodata\\n\"
        \".balign 16\\n\"
        \".global ${SYMBOL}_begin\\n.hidden ${SYMBOL}_begin\\n${SYMBOL}_begin:\\n\"
        \".incbin \\\"${INPUT}\\\"\\n\"
        \".global ${SYMBOL}_end\\n.hidden ${SYMBOL}_end\\n${SYMBOL}_end:\\n\"
        \".previous\\n\");
extern \"C\" const char ${SYMBOL}_begin[];
extern \"C\" const char ${SYMBOL}_end[];
extern \"C\" [[gnu::used]] const char ${SYMBOL}_sha256[] = \"${digest}\";

std::string_view ${SYMBOL}() {
    return {${SYMBOL}_begin, static_cast<std::size_t>(${SYMBOL}_end - ${SYMBOL}_begin)};
}
")
file(WRITE "${OUTPUT}.new" "${content}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
