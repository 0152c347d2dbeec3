#include "native_media_cache/media_cache_commands.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "native_media_cache/media_cache_file.hpp"
#include "native_media_cache/media_cache_lookup.hpp"
#include "native_media_cache/media_cache_paths.hpp"
#include "native_media_cache/media_owner_lock.hpp"
#include "support/files.hpp"
#include "support/system_error.hpp"
#include "support/unicode.hpp"

namespace quorvalen {
namespace {

// Deletes the file when it is there: true when it was deleted, false when nothing was there.
Result<bool> delete_if_present(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) == 0) return true;
    if (errno == ENOENT) return false;
    return fail(last_system_error_text());
}

// Rust-style extension: the text after the last dot, unless that dot starts the name.
bool has_bin_extension(std::string_view name) {
    const auto dot = name.rfind('.');
    return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "bin";
}

class DirectoryStream {
public:
    explicit DirectoryStream(DIR* dir) : dir_(dir) {}
    DirectoryStream(const DirectoryStream&) = delete;
    DirectoryStream& operator=(const DirectoryStream&) = delete;
    ~DirectoryStream() {
        if (dir_ != nullptr) ::closedir(dir_);
    }
    DIR* get() const { return dir_; }

private:
    DIR* dir_;
};

}  // namespace

MediaCacheContext media_cache_context(const Shell& app) { return {app.paths(), built_in_media_hosts()}; }

IpcBodyRule media_store_body_rule(const PathService& paths) {
    return IpcBodyRule{
        .raw_limit = kMaxMediaBodyBytes,
        .raw_too_large_text = std::string(kMediaBodyTooLargeText),
        .busy_text = std::string(kMediaCacheBusyText),
        .open_spool = [&paths]() -> Result<std::unique_ptr<SpoolFile>> {
            auto root = open_media_cache(paths);
            if (!root) return fail(root.error());
            auto spool = SpoolFile::create(*root);
            if (!spool) return fail(std::string(kMediaTempWriteFailedText) + spool.error());
            return spool;
        },
    };
}

Result<NativeMediaCacheEntry> store_media_cache_entry(const MediaCacheContext& cache, const InvokePayload& payload,
                                                      const MediaHeaders& headers) {
    const auto* body = std::get_if<RawBytes>(&payload);
    if (body == nullptr) return fail("Native media cache store requires a raw byte payload.");
    auto url = required_media_header(headers, kMediaUrlHeader);
    if (!url) return fail(url.error());
    auto owner_id = required_media_header(headers, kMediaOwnerHeader);
    if (!owner_id) return fail(owner_id.error());
    auto content_type = media_content_type(headers);
    if (!content_type) return fail(content_type.error());
    const std::uint64_t length = body->size();
    if (auto sized = check_media_body_size(length, media_expected_size(headers)); !sized) return fail(sized.error());

    auto paths = normalize_media_url(cache.paths, cache.hosts, *owner_id, *url);
    if (!paths) return fail(paths.error());
    auto locked = lock_media_owner_folder(paths->body_path.parent_path(), *cache.waits, cache.stop);
    if (!locked) return fail(locked.error());
    remove_abandoned_media_files(*locked, cache.stop);
    // The old metadata goes before the new body lands, so that an interrupted store can never pair
    // the new bytes with the previous entry's record.
    if (auto removed = delete_if_present(paths->metadata_path); !removed) {
        return fail("Could not replace native media cache file: " + removed.error());
    }
    auto body_written = body->spooled ? write_media_cache_file(paths->body_path, *body->spooled, cache.clock)
                                      : write_media_cache_file(paths->body_path, body->bytes, cache.clock);
    if (!body_written) return fail(body_written.error());
    auto modified_ms = unix_ms_from_timespec(cache.clock());
    if (!modified_ms) return fail(modified_ms.error());

    NativeMediaCacheEntry entry{std::move(paths->canonical_url), std::move(*content_type), length, *modified_ms};
    auto metadata = media_entry_to_json_bytes(entry);
    if (!metadata) return fail(metadata.error());
    if (auto written = write_media_cache_file(paths->metadata_path, *metadata, cache.clock); !written) {
        (void)delete_if_present(paths->body_path);
        return fail(written.error());
    }
    return entry;
}

Result<std::optional<NativeMediaCacheEntry>> find_media_cache_entry(const MediaCacheContext& cache, std::string_view url,
                                                                    std::string_view owner_id,
                                                                    std::optional<std::uint64_t> expected_size) {
    auto found = lookup_media_cache_entry(cache.paths, cache.hosts, url, owner_id, expected_size);
    if (!found) return fail(found.error());
    if (!*found) return std::optional<NativeMediaCacheEntry>();
    return std::optional<NativeMediaCacheEntry>(std::move((*found)->entry));
}

Result<StreamedFile> read_media_cache_entry(const MediaCacheContext& cache, std::string_view url,
                                            std::string_view owner_id, std::optional<std::uint64_t> expected_size) {
    constexpr std::string_view kReadFailed = "Could not read native media cache: ";
    auto found = lookup_media_cache_entry(cache.paths, cache.hosts, url, owner_id, expected_size);
    if (!found) return fail(found.error());
    if (!*found) return fail(std::string(kMediaCacheMissText));
    auto file = open_streamed_file((*found)->body_path);
    if (!file) return fail(std::string(kReadFailed) + file.error());
    // The lookup matched the body's length with its record; a body changed since is refused, and
    // one changed while it streams ends the page's response with an error.
    if (file->length != (*found)->entry.size) return fail(std::string(kReadFailed) + std::string(kStreamedFileChangedText));
    return file;
}

Result<bool> remove_media_cache_entry(const MediaCacheContext& cache, std::string_view url, std::string_view owner_id) {
    auto paths = normalize_media_url(cache.paths, cache.hosts, owner_id, url);
    if (!paths) return fail(paths.error());
    auto locked = lock_media_owner_folder(paths->body_path.parent_path(), *cache.waits, cache.stop);
    if (!locked) return fail(locked.error());
    bool deleted = false;
    Status outcome;
    for (const auto* path : {&paths->body_path, &paths->metadata_path}) {
        auto removed = delete_if_present(*path);
        if (!removed) {
            outcome = fail("Could not remove native media cache file: " + removed.error());
            break;
        }
        deleted = deleted || *removed;
    }
    // After the entry's own files, so that a body of this entry left without its metadata still
    // counts as deleted; and whether or not they could be deleted.
    remove_abandoned_media_files(*locked, cache.stop);
    if (!outcome) return fail(outcome.error());
    return deleted;
}

Result<NativeMediaCacheInfo> media_cache_info(const MediaCacheContext& cache, std::string_view owner_id) {
    auto owner_key = media_owner_key(owner_id);
    if (!owner_key) return fail(owner_key.error());
    auto root = open_media_cache(cache.paths);
    if (!root) return fail(root.error());
    const auto folder = *root / *owner_key;
    NativeMediaCacheInfo info{.path = decode_utf8_lossy(folder.native())};

    struct stat folder_info {};
    if (::stat(folder.c_str(), &folder_info) != 0 || !S_ISDIR(folder_info.st_mode)) return info;
    DirectoryStream stream(::opendir(folder.c_str()));
    if (stream.get() == nullptr) return fail("Could not inspect native media cache: " + last_system_error_text());
    const int folder_fd = ::dirfd(stream.get());
    for (;;) {
        errno = 0;
        const dirent* item = ::readdir(stream.get());
        if (item == nullptr) {
            if (errno != 0) return fail(last_system_error_text());
            break;
        }
        const std::string_view name = item->d_name;
        if (name == "." || name == ".." || !has_bin_extension(name)) continue;
        struct stat item_info {};
        if (::fstatat(folder_fd, item->d_name, &item_info, AT_SYMLINK_NOFOLLOW) != 0) {
            return fail(last_system_error_text());
        }
        // A body counts once its metadata is there too: a store writes that last, and one stopped
        // before it left bytes that belong to no entry.
        const std::string metadata = std::string(name.substr(0, name.size() - 3)) + "json";
        struct stat metadata_info {};
        if (::fstatat(folder_fd, metadata.c_str(), &metadata_info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            return fail(last_system_error_text());
        }
        info.entries += 1;
        // Only files carry bytes; a folder or link named *.bin counts as an entry of size 0.
        if (S_ISREG(item_info.st_mode)) info.bytes += static_cast<std::uint64_t>(item_info.st_size);
    }
    return info;
}

Json media_cache_info_to_json(const NativeMediaCacheInfo& info) {
    Json value = Json::object();
    value["path"] = info.path;
    value["entries"] = info.entries;
    value["bytes"] = info.bytes;
    return value;
}

}  // namespace quorvalen
