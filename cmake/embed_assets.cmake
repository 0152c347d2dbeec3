# Script mode: writes a C++ source holding the given front-end files as the embedded asset table.
#   cmake -DASSET_ROOT=<dir> -DASSET_LIST=<file with one relative path per line> -DOUTPUT=<cpp> -P embed_assets.cmake
file(STRINGS "${ASSET_LIST}" relative_paths)
set(body "")
set(entries "")
set(index 0)
foreach(relative IN LISTS relative_paths)
  if(relative STREQUAL "")
    continue()
  endif()
  file(READ "${ASSET_ROOT}/${relative}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," chars "${hex}")
  string(APPEND body "alignas(8) constexpr char asset_${index}[] = {${chars} 0};\n")
  string(APPEND entries "    {\"/${relative}\", std::string_view(asset_${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()

set(content "// Generated from the front-end folder at build time; do not edit.
#include \"shell/asset_table.hpp\"

namespace quorvalen {
namespace {
${body}
constexpr EmbeddedAsset kAssets[] = {
${entries}    {\"\", std::string_view()},
};
}  // namespace

std::span<const EmbeddedAsset> embedded_assets() {
    return std::span<const EmbeddedAsset>(kAssets, ${index});
}

}  // namespace quorvalen
")
file(WRITE "${OUTPUT}.tmp" "${content}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
