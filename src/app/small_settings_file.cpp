#include "app/small_settings_file.hpp"

#include "support/files.hpp"

namespace quorvalen {

Result<std::filesystem::path> local_data_file_path(const Shell& app, std::string_view file_name) {
    auto dir = app.paths().app_local_data_dir();
    if (dir) *dir /= file_name;
    return dir;
}

Status write_small_settings_file(const std::filesystem::path& path, std::string_view contents,
                                 const char* no_parent_text) {
    const auto parent = path.parent_path();
    if (parent.empty() || !path.has_filename()) return fail(no_parent_text);
    if (auto made = create_folders(parent); !made) return made;
    return write_settings_file(path, contents);
}

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace quorvalen
