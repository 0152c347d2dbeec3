/*
 * Serves the page's updater commands: check, download, install and download_and_install. A check
 * fetches the manifest and, for a newer version, stores an OfferedUpdate in the resource table;
 * the page gets its id and sends it back with the later commands. Arguments are checked in the
 * calling handler, while network and file work runs in spawned tasks that answer through the
 * responder. A download leaves its verified bytes in the offer, from where an install takes them.
 * The offer's mutex settles a race between closing and replacing; the Updater's busy flag admits
 * one download or installation at a time.
 */
#include "shell/plugins/updater/updater_plugin.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "shell/plugins/core/core_texts.hpp"
#include "shell/plugins/core/resource_table.hpp"
#include "shell/plugins/updater/minisign.hpp"
#include "shell/plugins/updater/program_install.hpp"
#include "shell/plugins/updater/signed_version.hpp"
#include "shell/plugins/updater/update_manifest.hpp"
#include "shell/plugins/updater/updater_texts.hpp"
#include "support/semantic_version.hpp"

namespace quorvalen {
namespace {

using std::chrono::milliseconds;

// An update the check offered, held by the page through its resource id.
struct OfferedUpdate final : Resource {
    // These three are filled in before the offer enters the resource table and not changed
    // afterwards, so tasks read them without the mutex.
    std::string current_version;
    std::string version;
    UpdatePackage package;
    std::atomic<bool> cancel{false};  // ends a running download at once

    // Whether the page let go of the update or its program file was replaced, whichever came first:
    // both are decided under `mutex`, the replace holding it through the rename, so a close either
    // stops the install or is told that it came too late.
    enum class Fate { Open, Closed, Installed };

    mutable std::mutex mutex;
    // Set once a download has passed its checks and taken out again by an install; guarded by
    // `mutex`. It carries the package from a "download" command to a later "install".
    std::optional<std::string> verified_package;
    Fate fate = Fate::Open;

    // The cancel flag is raised before the mutex is taken, so a transfer is told to stop even if
    // the lock has to be waited for. An Installed fate is kept, which is what close_answer
    // reports.
    void on_close() override {
        cancel = true;
        std::lock_guard lock(mutex);
        if (fate == Fate::Open) fate = Fate::Closed;
    }

    Status close_answer() const override {
        std::lock_guard lock(mutex);
        if (fate == Fate::Installed) return fail(kAlreadyInstalledText);
        return {};
    }
};

// The result points into the invocation's payload and must not outlive it. A payload that is not a
// JSON object, a missing key and a null value all give nullptr.
const Json* argument(const Invocation& invocation, const char* key) {
    const auto* object = std::get_if<Json>(&invocation.payload);
    if (object == nullptr || !object->is_object()) return nullptr;
    const auto found = object->find(key);
    return found == object->end() || found->is_null() ? nullptr : &*found;
}

std::string invalid_argument(std::string_view command, std::string_view key, std::string_view expected) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: expected " +
           std::string(expected);
}

// An empty name must be refused here, since ProgressSink takes an empty event to mean that nobody
// listens.
bool is_event_name(std::string_view name) {
    if (name.empty()) return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// Sends download progress to the calling page's listener of `event`, if it named one.
struct ProgressSink {
    // Not owned: the shell must outlive every task that holds a copy of this sink.
    Shell* app = nullptr;
    std::string window;
    std::string event;

    // Null data leaves the "data" key out. A chunk of 4096 bytes is sent as
    // {"event":"Progress","data":{"chunkLength":4096}}, the end as {"event":"Finished"}.
    void send(const char* kind, Json data = nullptr) const {
        if (event.empty()) return;
        Json payload = Json::object();
        payload["event"] = kind;
        if (!data.is_null()) payload["data"] = std::move(data);
        app->emit_to(window, event, payload);
    }
};

// Downloads the package and checks its signature against the configured key; nothing of it is
// kept unless it verifies.
Result<std::string> download_verified(const UpdaterSettings& settings, OfferedUpdate& update,
                                      const ProgressSink& sink) {
    // Key and signature are parsed before the transfer, so a malformed one fails without
    // downloading anything.
    auto key = parse_minisign_public_key(settings.public_key);
    if (!key) return fail(key.error());
    auto signature = parse_minisign_signature(update.package.signature);
    if (!signature) return fail(signature.error());

    // The manifest fetch sets connect and total times; here the stall and rate limits are set
    // instead, so the time a package may take can grow with its size.
    DownloadLimits limits;
    limits.stall = settings.package_stall;
    limits.min_bytes_per_second = settings.package_min_bytes_per_second;
    limits.rate_allowance = settings.package_rate_allowance;
    limits.max_bytes = settings.max_package_bytes;
    limits.clock = settings.clock;
    DownloadProgress progress;
    progress.started = [&](std::optional<std::uint64_t> length) {
        Json data = Json::object();
        // Without a known length the event still carries an empty data object, so the page must
        // not count on contentLength.
        if (length) data["contentLength"] = *length;
        sink.send("Started", std::move(data));
    };
    progress.chunk = [&](std::size_t length) { sink.send("Progress", Json{{"chunkLength", length}}); };
    // The offer's cancel flag is handed over so that on_close can end the transfer from another
    // thread.
    auto bytes = https_download(settings.trust, update.package.url, limits, progress, &update.cancel);
    if (!bytes) return fail("The update could not be downloaded: " + bytes.error());
    // Tells of the transfer only: the signature is still unchecked, and whether the update is
    // usable comes with the command's answer.
    sink.send("Finished");

    if (auto verified = verify_minisign(*key, *signature, *bytes); !verified) return fail(verified.error());
    // Only now is the trusted comment known to come from the key's holder.
    if (auto same = check_signed_version(signature->trusted_comment, update.version); !same) return fail(same.error());
    return bytes;
}

// Shared by the plugin's handler and its running tasks. Each task captures shared_from_this, so
// the object must be owned by a shared_ptr, and it lives until the last task ends.
class Updater : public std::enable_shared_from_this<Updater> {
public:
    explicit Updater(std::shared_ptr<const UpdaterSettings> settings) : settings_(std::move(settings)) {}

    // Returns whether the command is known, not whether it succeeded; results and errors go
    // through the responder. The two flags of run_update stand for download and install.
    bool handle(Shell& app, std::string_view command, Invocation& invocation) {
        if (command == "check") return check(app, invocation), true;
        if (command == "download") return run_update(app, invocation, command, true, false), true;
        if (command == "install") return run_update(app, invocation, command, false, true), true;
        if (command == "download_and_install") return run_update(app, invocation, command, true, true), true;
        return false;
    }

private:
    void check(Shell& app, Invocation& invocation) {
        milliseconds timeout = settings_->default_check_timeout;
        if (const Json* value = argument(invocation, "timeout")) {
            const auto ms = json_u64(*value);
            if (!ms) return void(invocation.responder->reject(invalid_argument("check", "timeout", "milliseconds")));
            // Zero keeps the default. Larger values are capped at 24 hours, 86,400,000 ms, so
            // 100,000,000 becomes 86,400,000 and a huge unsigned number cannot overflow the signed
            // milliseconds.
            if (*ms > 0) timeout = milliseconds(std::min<std::uint64_t>(*ms, 24ull * 3600 * 1000));
        }
        auto responder = invocation.responder;
        const std::string installed = app.identity().version;
        // The task may run after this handler has returned, so it gets copies of the version and
        // window label; only the shell is held by reference.
        const bool spawned = app.runtime().spawn(
            [self = shared_from_this(), &app, responder, timeout, installed, window = invocation.caller.window_label] {
                responder->answer(self->check_now(app, timeout, installed, window));
            });
        // A task that was not spawned will never answer, so the rejection has to come from here.
        if (!spawned) responder->reject("The application is shutting down.");
    }

    // Runs inside the spawned task, where blocking on the network is acceptable. Key, endpoint and
    // installed version are checked before any request is made.
    Result<InvokeReply> check_now(Shell& app, milliseconds timeout, const std::string& installed,
                                  const std::string& window) {
        // Without a key nothing could ever be installed, so nothing is offered either.
        if (auto key = parse_minisign_public_key(settings_->public_key); !key) return fail(key.error());
        if (!is_https_url(settings_->endpoint)) return fail("The update endpoint must be an https URL.");
        auto current = parse_semantic_version(installed);
        if (!current) return fail("The installed version \"" + installed + "\" is not a semantic version.");

        DownloadLimits limits;
        // The same time bounds both the connection and the whole fetch, so the caller's timeout
        // covers the check's entire network part.
        limits.connect = timeout;
        limits.total = timeout;
        limits.max_bytes = settings_->max_manifest_bytes;
        limits.clock = settings_->clock;
        auto text = https_download(settings_->trust, settings_->endpoint, limits);
        if (!text) return fail("Could not fetch the update manifest: " + text.error());
        auto manifest = parse_update_manifest(*text);
        if (!manifest) return fail(manifest.error());
        auto package = offered_package(*manifest, *current, settings_->platform);
        if (!package) return fail(package.error());
        // Two levels: an error has been returned above, while an empty optional means nothing
        // newer. The page's check() turns this null into its own null.
        if (!*package) return InvokeReply(Json(nullptr));

        auto update = std::make_shared<OfferedUpdate>();
        update->current_version = installed;
        update->version = manifest->version;
        update->package = std::move(**package);
        // The offer is filed under the calling window's label, and run_update looks it up with the
        // same label.
        const auto rid = resource_table(app)->add(update, window);

        Json metadata = Json::object();
        metadata["rid"] = rid;
        metadata["currentVersion"] = installed;
        metadata["version"] = manifest->version;
        metadata["date"] = manifest->pub_date.empty() ? Json(nullptr) : Json(manifest->pub_date);
        metadata["body"] = manifest->notes;
        metadata["rawJson"] = std::move(manifest->raw);
        return InvokeReply(std::move(metadata));
    }

    // Refuses bad arguments before anything is spawned. The rid must fit 32 unsigned bits, and a
    // missing or null onEvent means no progress events.
    void run_update(Shell& app, Invocation& invocation, std::string_view command, bool download, bool install) {
        const Json* rid_value = argument(invocation, "rid");
        const auto rid = rid_value == nullptr ? std::nullopt : json_u32(*rid_value);
        if (!rid) return void(invocation.responder->reject(invalid_argument(command, "rid", "a resource id")));
        ProgressSink sink{&app, invocation.caller.window_label, {}};
        if (const Json* event = argument(invocation, "onEvent")) {
            const auto* name = json_string(*event);
            if (name == nullptr || !is_event_name(*name)) {
                return void(invocation.responder->reject(invalid_argument(command, "onEvent", "an event name")));
            }
            sink.event = *name;
        }
        // Another window's offer is answered as an unknown id, as resources|close answers it.
        auto update = resource_table(app)->get_for<OfferedUpdate>(*rid, invocation.caller.window_label);
        if (!update) return void(invocation.responder->reject(invalid_resource_text(*rid)));

        auto responder = invocation.responder;
        // The captured shared_ptr keeps the offer alive while the task works, even if the page
        // closes it meanwhile; the task then learns of the close through `cancel` and `fate`.
        const bool spawned = app.runtime().spawn([self = shared_from_this(), update, sink, responder, download, install] {
            responder->answer(self->update_now(*update, sink, download, install));
        });
        if (!spawned) responder->reject("The application is shutting down.");
    }

    // One download or installation at a time for the whole program, whichever update it is for:
    // two would only race for the same program file (the install lock would refuse the later one
    // anyway, and only once its package were downloaded).
    Result<InvokeReply> update_now(OfferedUpdate& update, const ProgressSink& sink, bool download, bool install) {
        {
            // The flag is tested and set under one lock, but the lock is not held during the work.
            // A second request is therefore refused at once instead of waiting for the first to
            // end.
            std::lock_guard lock(busy_mutex_);
            if (busy_) return fail("An update download or installation is already running.");
            busy_ = true;
        }
        auto result = download_and_or_install(update, sink, download, install);
        std::lock_guard lock(busy_mutex_);
        busy_ = false;
        return result;
    }

    // With download alone the bytes stay in the offer; with install alone they must be there
    // already; with both, one call does the two steps in turn.
    Result<InvokeReply> download_and_or_install(OfferedUpdate& update, const ProgressSink& sink, bool download,
                                                bool install) {
        if (download) {
            auto bytes = download_verified(*settings_, update, sink);
            if (!bytes) return fail(bytes.error());
            // Locked only to store the result. Holding the mutex during the transfer would make
            // on_close wait for the very download it is meant to stop.
            std::lock_guard lock(update.mutex);
            update.verified_package = std::move(*bytes);
        }
        if (!install) return InvokeReply(Json(nullptr));
        std::optional<std::string> package;
        {
            // The package is taken out, not copied, so each download serves one install attempt.
            // After a failed attempt the page has to download again.
            std::lock_guard lock(update.mutex);
            package = std::move(update.verified_package);
            // Moving from an optional leaves it engaged with a moved-from string; without the
            // reset the next install would take that for a package.
            update.verified_package.reset();
        }
        if (!package) return fail("The update has not been downloaded yet.");
        // An early way out that spares writing the file. A close can still arrive during staging,
        // so the fate is tested again under the mutex below.
        if (update.cancel) return fail(kClosedBeforeInstallText);
        auto staged = stage_program_file(settings_->program, *package, settings_->running_program);
        package.reset();
        if (!staged) return fail(staged.error());
        {
            // Test, rename and mark form one step under the mutex. If on_close came first, the
            // staged file is dropped and the installed program stays; if the rename came first,
            // the close finds Installed. A failed rename leaves the fate Open, so a new download
            // and install may follow.
            std::lock_guard lock(update.mutex);
            if (update.fate == OfferedUpdate::Fate::Closed) return fail(kClosedBeforeInstallText);
            if (auto replaced = staged->replace(); !replaced) return fail(replaced.error());
            update.fate = OfferedUpdate::Fate::Installed;
        }
        // Done after the mutex is released, so a close does not wait for the folder to be flushed.
        staged->settle();
        return InvokeReply(Json(nullptr));
    }

    // Const and shared, so tasks read the settings without a lock.
    const std::shared_ptr<const UpdaterSettings> settings_;
    // Guards busy_ alone; the state of a single offer has its own mutex.
    std::mutex busy_mutex_;
    bool busy_ = false;
};

}  // namespace

// Reports no errors: a missing or wrongly typed entry leaves that setting at its default, and a
// check tests key and endpoint before using them. Of several endpoints the first alone is read; if
// it is not a string, the next one is not tried.
UpdaterSettings updater_settings_from_config(const Json& updater, const std::filesystem::path& program) {
    UpdaterSettings settings;
    if (updater.is_object()) {
        if (const auto endpoints = updater.find("endpoints"); endpoints != updater.end() && endpoints->is_array() &&
                                                              !endpoints->empty()) {
            if (const auto* first = json_string(endpoints->front())) settings.endpoint = *first;
        }
        if (const auto key = updater.find("pubkey"); key != updater.end()) {
            if (const auto* text = json_string(*key)) settings.public_key = *text;
        }
    }
    settings.program = program;
    settings.platform = linux_platform_key();
    return settings;
}

// The handler's copy of the shared_ptr keeps one Updater for all calls, which is what makes its
// busy flag hold across windows.
ShellPlugin updater_plugin(std::shared_ptr<const UpdaterSettings> settings) {
    auto updater = std::make_shared<Updater>(std::move(settings));
    return ShellPlugin{"updater", [updater](Shell& app, std::string_view command, Invocation& invocation) {
                           return updater->handle(app, command, invocation);
                       }};
}

}  // namespace quorvalen
