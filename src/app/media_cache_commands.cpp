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

}  // namespace

void run_native_media_cache_store(Shell& app, Invocation& invocation) {
    auto entry = store_media_cache_entry(media_cache_context(app), invocation.payload, invocation.headers);
    if (!entry) return reject(invocation, entry.error());
    invocation.responder->resolve(media_entry_to_json(*entry));
}

void run_native_media_cache_lookup(Shell& app, Invocation& invocation) {
    auto args = entry_args(invocation, true);
    if (!args) return reject(invocation, args.error());
    auto found = find_media_cache_entry(media_cache_context(app), args->url, args->owner_id, args->expected_size);
    if (!found) return reject(invocation, found.error());
    invocation.responder->resolve(*found ? media_entry_to_json(**found) : Json(nullptr));
}

void run_native_media_cache_read(Shell& app, Invocation& invocation) {
    auto args = entry_args(invocation, true);
    if (!args) return reject(invocation, args.error());
    auto bytes = read_media_cache_entry(media_cache_context(app), args->url, args->owner_id, args->expected_size);
    if (!bytes) return reject(invocation, bytes.error());
    invocation.responder->resolve_bytes(std::move(*bytes));
}

void run_native_media_cache_remove(Shell& app, Invocation& invocation) {
    auto args = entry_args(invocation, false);
    if (!args) return reject(invocation, args.error());
    reply(invocation, remove_media_cache_entry(media_cache_context(app), args->url, args->owner_id));
}

void run_native_media_cache_info(Shell& app, Invocation& invocation) {
    auto owner_id = CommandArgs(invocation).text("ownerId");
    if (!owner_id) return reject(invocation, owner_id.error());
    auto info = media_cache_info(media_cache_context(app), *owner_id);
    if (!info) return reject(invocation, info.error());
    invocation.responder->resolve(media_cache_info_to_json(*info));
}

}  // namespace quorvalen
