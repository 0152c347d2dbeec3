#include "app/media_cache_commands.hpp"

#include "app/command_reply.hpp"
#include "native_media_cache/media_cache_commands.hpp"
#include "shell/ipc/command_args.hpp"

namespace quorvalen {
namespace {

struct EntryArgs {
    std::string url;
    std::string owner_id;
    std::optional<std::uint64_t> expected_size;
};

// `url`, `ownerId`, then the optional `expectedSize` (null and absent mean none).
Result<EntryArgs> entry_args(const Invocation& invocation, bool with_expected_size) {
    const CommandArgs args(invocation);
    auto url = args.text("url");
    if (!url) return fail(url.error());
    auto owner_id = args.text("ownerId");
    if (!owner_id) return fail(owner_id.error());
    EntryArgs decoded{std::move(*url), std::move(*owner_id), std::nullopt};
    if (with_expected_size) {
        auto expected = args.optional_u64("expectedSize");
        if (!expected) return fail(expected.error());
        decoded.expected_size = *expected;
    }
    return decoded;
}

using CacheCommand = void (*)(const MediaCacheContext& cache, Invocation& invocation);

void store_entry(const MediaCacheContext& cache, Invocation& invocation) {
    auto entry = store_media_cache_entry(cache, invocation.payload, invocation.headers);
    if (!entry) return reject(invocation, entry.error());
    invocation.responder->resolve(media_entry_to_json(*entry));
}

void lookup_entry(const MediaCacheContext& cache, Invocation& invocation) {
    auto args = entry_args(invocation, true);
    if (!args) return reject(invocation, args.error());
    auto found = find_media_cache_entry(cache, args->url, args->owner_id, args->expected_size);
    if (!found) return reject(invocation, found.error());
    invocation.responder->resolve(*found ? media_entry_to_json(**found) : Json(nullptr));
}

void read_entry(const MediaCacheContext& cache, Invocation& invocation) {
    auto args = entry_args(invocation, true);
    if (!args) return reject(invocation, args.error());
    auto file = read_media_cache_entry(cache, args->url, args->owner_id, args->expected_size);
    if (!file) return reject(invocation, file.error());
    invocation.responder->resolve_file(std::move(*file));
}

void remove_entry(const MediaCacheContext& cache, Invocation& invocation) {
    auto args = entry_args(invocation, false);
    if (!args) return reject(invocation, args.error());
    reply(invocation, remove_media_cache_entry(cache, args->url, args->owner_id));
}

void count_entries(const MediaCacheContext& cache, Invocation& invocation) {
    auto owner_id = CommandArgs(invocation).text("ownerId");
    if (!owner_id) return reject(invocation, owner_id.error());
    auto counted = media_cache_info(cache, *owner_id);
    if (!counted) return reject(invocation, counted.error());
    invocation.responder->resolve(media_cache_info_to_json(*counted));
}

// Made on the UI thread, where every call is dispatched, so no two are ever made.
std::shared_ptr<MediaCacheWorker> media_cache_worker(Shell& app) {
    if (auto worker = app.state<MediaCacheWorker>()) return worker;
    app.states().manage(std::make_shared<MediaCacheWorker>());
    return app.state<MediaCacheWorker>();
}

void queue(Shell& app, Invocation& invocation, CacheCommand command) {
    media_cache_worker(app)->commands.submit(
        invocation, [context = media_cache_context(app), command](Invocation& call, const CancelFlag& stop) {
            MediaCacheContext cache = context;
            cache.stop = &stop;
            command(cache, call);
        });
}

}  // namespace

MediaCacheWorker::MediaCacheWorker()
    : commands("native-media-cache", kMediaCacheQueueBound, std::string(kMediaCacheBusyText)) {}

void run_native_media_cache_store(Shell& app, Invocation& invocation) { queue(app, invocation, store_entry); }
void run_native_media_cache_lookup(Shell& app, Invocation& invocation) { queue(app, invocation, lookup_entry); }
void run_native_media_cache_read(Shell& app, Invocation& invocation) { queue(app, invocation, read_entry); }
void run_native_media_cache_remove(Shell& app, Invocation& invocation) { queue(app, invocation, remove_entry); }
void run_native_media_cache_info(Shell& app, Invocation& invocation) { queue(app, invocation, count_entries); }

void stop_media_cache_worker(Shell& app) {
    if (const auto worker = app.state<MediaCacheWorker>()) worker->commands.stop(kMediaCacheStopBound);
}

}  // namespace quorvalen
