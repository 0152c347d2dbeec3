# Script mode: writes a C++ source holding the given front-end files as the embedded asset table.
#   cmake -DASSET_ROOT=<dir> -DASSET_LIST=<file with one relative path per line> -DOUTPUT=<cpp>
#         -DPAGE_HEAD=<file> -P embed_assets.cmake
# A page's line "<!-- shared head: partials/page-head.html -->" becomes PAGE_HEAD's lines, so the
# pages that share a head keep it in one file and are served whole.
file(STRINGS "${ASSET_LIST}" relative_paths)
file(READ "${PAGE_HEAD}" page_head)
set(page_head_line "    <!-- shared head: partials/page-head.html -->\n")
set(body "")
set(entries "")
set(index 0)
foreach(relative IN LISTS relative_paths)
  if(relative STREQUAL "")
    continue()
  endif()
  if(relative MATCHES "\\.html$")
    file(READ "${ASSET_ROOT}/${relative}" page)
    string(REPLACE "${page_head_line}" "${page_head}" page "${page}")
    if(page MATCHES "<!-- shared head:")
      message(FATAL_ERROR "${relative}: the shared-head line must stand alone, indented by four spaces")
    endif()
    string(HEX "${page}" hex)
  else()
    file(READ "${ASSET_ROOT}/${relative}" hex HEX)
  endif()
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
