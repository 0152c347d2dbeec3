#include "game_activity/registered_games_backup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "game_activity/registered_games_texts.hpp"
#include "support/files.hpp"
#include "support/strict_json.hpp"

namespace quorvalen::game_activity {
namespace {

// seconds × 10^9 + nanoseconds in decimal, without leading zeros; exact beyond 64 bits.
std::string nanoseconds_decimal(std::uint64_t seconds, std::uint32_t nanoseconds) {
    if (seconds == 0) return std::to_string(nanoseconds);
    std::string fraction = std::to_string(nanoseconds);
    return std::to_string(seconds) + std::string(9 - fraction.size(), '0') + fraction;
}

// The settings file's bytes when it is a regular file within the size bound.
Result<std::string> read_settings_bytes(const std::filesystem::path& settings) {
    struct stat info {};
    if (::stat(settings.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uint64_t>(info.st_size) > kMaxRegisteredGamesBytes) {
        return fail(kBackupFailedText);
    }
    auto bytes = read_whole_file(settings, kMaxRegisteredGamesBytes);
    if (!bytes) return fail(kBackupFailedText);
    return bytes;
}

// Bytes that no longer parse (changed since the load, or damaged) are not "nothing to keep": the
// save would overwrite a file that nobody has read.
Result<bool> is_version_one_object(std::string_view bytes) {
    const auto value = parse_strict_json(bytes, {.duplicates = DuplicateKeys::KeepLast});
    if (!value) return fail(kBackupFailedText);
    if (!value->is_object()) return false;
    const auto version = value->find("version");
    return version != value->end() && json_u64(*version) == 1u;
}

enum class ExistingBackup { Absent, Equal, Other };

ExistingBackup inspect_existing_backup(const std::filesystem::path& backup, std::string_view bytes) {
    struct stat info {};
    if (::lstat(backup.c_str(), &info) != 0) return errno == ENOENT ? ExistingBackup::Absent : ExistingBackup::Other;
    if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) != bytes.size()) {
        return ExistingBackup::Other;
    }
    const int fd = ::open(backup.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return ExistingBackup::Other;
    const auto existing = read_fd_up_to(fd, bytes.size() + 1);
    ::close(fd);
    return existing && *existing == bytes ? ExistingBackup::Equal : ExistingBackup::Other;
}

}  // namespace

std::filesystem::path registered_games_backup_path(const std::filesystem::path& settings) {
    auto backup = settings;
    backup.replace_extension("pre-v2.json");
    return backup;
}

std::filesystem::path registered_games_pending_backup_path(const std::filesystem::path& backup, std::uint64_t pid,
                                                           std::uint64_t seconds, std::uint32_t nanoseconds) {
    auto pending = backup;
    pending.replace_extension("json." + std::to_string(pid) + "-" + nanoseconds_decimal(seconds, nanoseconds) +
                              ".pending");
    return pending;
}

Status write_registered_games_backup(const std::filesystem::path& pending, std::string_view bytes,
                                     const std::filesystem::path& backup) {
    if (!create_new_file(pending, bytes, Durability::WriteThrough)) return fail(kBackupFailedText);
    if (!move_without_replace(pending, backup, Durability::WriteThrough)) return fail(kBackupFailedText);
    return {};
}

Status preserve_registered_games_backup(const std::filesystem::path& settings) {
    const auto bytes = read_settings_bytes(settings);
    if (!bytes) return fail(bytes.error());
    const auto version_one = is_version_one_object(*bytes);
    if (!version_one) return fail(version_one.error());
    if (!*version_one) return {};
    const auto backup = registered_games_backup_path(settings);
    switch (inspect_existing_backup(backup, *bytes)) {
        case ExistingBackup::Equal: return {};
        case ExistingBackup::Other: return fail(kBackupFailedText);
        case ExistingBackup::Absent: break;
    }
    std::timespec now{};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0) return fail(kBackupFailedText);
    const auto pending = registered_games_pending_backup_path(backup, static_cast<std::uint64_t>(::getpid()),
                                                              static_cast<std::uint64_t>(now.tv_sec),
                                                              static_cast<std::uint32_t>(now.tv_nsec));
    if (auto written = write_registered_games_backup(pending, *bytes, backup); !written) {
        ::unlink(pending.c_str());
        return written;
    }
    return {};
}

}  // namespace quorvalen::game_activity
