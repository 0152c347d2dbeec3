#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvalen {

// The folders pages may ask for by number, numbered as the page API numbers them.
enum class BaseDirectory : std::uint16_t {
    Audio = 1,
    Cache,
    Config,
    Data,
    LocalData,
    Document,
    Download,
    Picture,
    Public,
    Video,
    Resource,
    Temp,
    AppConfig,
    AppData,
    AppLocalData,
    AppCache,
    AppLog,
    Desktop,
    Executable,
    Font,
    Home,
    Runtime,
    Template,
};

inline constexpr std::uint16_t kFirstBaseDirectory = 1;
inline constexpr std::uint16_t kLastBaseDirectory = 23;

inline std::optional<BaseDirectory> base_directory_of(std::uint64_t number) {
    if (number < kFirstBaseDirectory || number > kLastBaseDirectory) return std::nullopt;
    return static_cast<BaseDirectory>(number);
}

}  // namespace quorvalen
