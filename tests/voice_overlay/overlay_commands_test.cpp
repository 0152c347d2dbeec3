// The nine overlay commands as a page calls them: access check, dispatch, argument decoding, body
// and reply, on the test shell with the real locks and a fake placement.
#include "voice_overlay/overlay_commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "app/dispatch_command.hpp"
#include "app/window_events.hpp"
#include "config/access_config.hpp"
#include "harness/ipc_call.hpp"
#include "shell/ipc/command_args.hpp"
#include "shell/ipc/ipc_exchange.hpp"
#include "shell/ipc/ipc_protocol.hpp"
#include "shell/ipc/page_origin.hpp"
#include "voice_overlay/base64_for_tests.hpp"
#include "voice_overlay/fake_overlay_port.hpp"
#include "voice_overlay/overlay_store.hpp"
#include "voice_overlay/overlay_texts.hpp"
#include "voice_overlay/participant_checks.hpp"
#include "voice_overlay/render_snapshot_json.hpp"
#include "voice_overlay/settings_store.hpp"

namespace quorvalen {
namespace {

namespace fs = std::filesystem;
using testing::FakeOverlayPort;
using testing::IpcCaller;
using testing::TempDir;
using testing::TestShell;

constexpr std::uint64_t kMaxRevision = kMaxPageCounter;
const std::string kRetired(kProducerRetired);
const std::string kSuperseded(kSnapshotSuperseded);

Result<std::thread> no_events_thread(const std::shared_ptr<OverlayNativeState>&) { return std::thread(); }

Json person(std::string id, std::string name = "Ada", Json avatar = nullptr) {
    return Json{{"id", std::move(id)}, {"name", std::move(name)}, {"avatar", std::move(avatar)},
                {"speaking", false},   {"muted", false},           {"deafened", false}};
}

Json three_people() { return Json::array({person("a"), person("b", "Bo", testing::png_data_url()), person("c")}); }

Json snapshot_args(std::uint64_t lease, std::uint64_t revision, bool connected = true, Json participants = Json::array()) {
    return Json{{"snapshot",
                 {{"lease", lease}, {"revision", revision}, {"connected", connected}, {"participants", participants}}}};
}

// The bytes the page receives for a reply.
std::string reply_bytes(const Result<Json>& reply) { return encode_ipc_reply(Result<InvokeReply>(*reply)).body; }

class VoiceOverlayCommand : public ::testing::Test {
protected:
    VoiceOverlayCommand() {
        manage_voice_overlay(shell, overlay);
        state.overlay_window = 0x3a00001;
    }

    Result<Json> control(std::string_view command, Json args = Json::object()) {
        return ipc.call_json("main", app_url, command, std::move(args));
    }
    // The page's arguments as the bridge reads them from the request body.
    Result<Json> control_text(std::string_view command, std::string_view body) {
        auto payload = read_ipc_body("application/json", std::string(body));
        EXPECT_TRUE(payload) << body;
        auto reply = ipc.call("main", app_url, command, std::move(*payload));
        if (!reply) return fail(reply.error());
        return std::get<Json>(*reply);
    }
    Result<Json> renderer_snapshot(const std::string& url = testing::overlay_page_url()) {
        return ipc.call_json("voice-overlay", url, "voice_overlay_snapshot");
    }
    std::uint64_t begin() { return control("voice_overlay_begin", {{"callId", "call-1"}}).value()["lease"].get<std::uint64_t>(); }
    Result<Json> update(std::uint64_t lease, std::uint64_t revision, bool connected = true,
                        Json participants = Json::array()) {
        return control("voice_overlay_update", snapshot_args(lease, revision, connected, std::move(participants)));
    }
    std::uint64_t render_revision() {
        std::lock_guard lock(state.producer_lock);
        return state.render_revision;
    }
    fs::path settings_file() const { return *state.settings_path; }

    TempDir dir;
    TestShell shell{dir.path()};
    std::shared_ptr<FakeOverlayPort> port = std::make_shared<FakeOverlayPort>(shell);
    std::shared_ptr<VoiceOverlayState> overlay = open_overlay_store(shell, port, no_events_thread);
    OverlayNativeState& state = *overlay->native;
    IpcCaller ipc{shell};
    const std::string app_url = testing::remote_page_url("regional-app", "/channels/7?tab=voice#top");
};

TEST_F(VoiceOverlayCommand, LeasesCountUpAndOnlyTheCurrentOneUpdatesOrEnds) {
    // Nothing begun yet.
    EXPECT_EQ(update(1, 1).error(), kRetired);
    EXPECT_EQ(control("voice_overlay_end", {{"lease", 1u}}).error(), kRetired);

    EXPECT_EQ(control("voice_overlay_begin", {{"callId", "call-1"}}), Json::parse(R"({"lease":1})"));
    EXPECT_EQ(control("voice_overlay_begin", {{"callId", "call-1"}}), Json::parse(R"({"lease":2})"));
    const struct {
        const char* command;
        Json args;
    } refused[] = {
        {"voice_overlay_update", snapshot_args(1, 1)},
        {"voice_overlay_update", snapshot_args(0, 1)},
        {"voice_overlay_update", snapshot_args(3, 1)},
        {"voice_overlay_end", {{"lease", 1u}}},
        {"voice_overlay_end", {{"lease", 0u}}},
        {"voice_overlay_end", {{"lease", 3u}}},
    };
    for (const auto& c : refused) EXPECT_EQ(control(c.command, c.args).error(), kRetired) << c.args.dump();
    EXPECT_EQ(state.lease, std::optional<std::uint64_t>(2));

    EXPECT_EQ(control("voice_overlay_end", {{"lease", 2u}}), Json(nullptr));
    EXPECT_EQ(state.lease, std::nullopt);
    EXPECT_EQ(control("voice_overlay_end", {{"lease", 2u}}).error(), kRetired);
    EXPECT_EQ(update(2, 1).error(), kRetired);
    EXPECT_EQ(begin(), 3u);
}

TEST_F(VoiceOverlayCommand, RevisionsRiseStrictlyWithinALeaseAndStartAgainWithTheNext) {
    const auto lease = begin();
    const struct {
        std::uint64_t revision;
        bool accepted;
    } steps[] = {
        {1, true}, {1, false}, {0, false}, {5, true}, {4, false}, {kMaxRevision + 1, false},
        {kMaxRevision, true}, {kMaxRevision, false}, {kMaxRevision + 1, false}, {~std::uint64_t{0}, false},
    };
    for (const auto& step : steps) {
        const auto reply = update(lease, step.revision);
        if (step.accepted) {
            EXPECT_EQ(reply, Json(nullptr)) << step.revision;
        } else {
            EXPECT_EQ(reply.error(), kSuperseded) << step.revision;
        }
    }
    EXPECT_EQ(state.producer_revision, kMaxRevision);

    ASSERT_TRUE(control("voice_overlay_end", {{"lease", lease}}));
    const auto next = begin();
    EXPECT_EQ(update(next, kMaxRevision + 1).error(), kSuperseded);
    EXPECT_EQ(update(next, 1), Json(nullptr));
}

TEST_F(VoiceOverlayCommand, ARefusedParticipantListRecordsNoRevision) {
    const auto lease = begin();
    const auto before = render_revision();
    Json too_many = Json::array();
    for (int i = 0; i < 257; ++i) too_many.push_back(person("p" + std::to_string(i)));
    const struct {
        const char* label;
        Json participants;
        std::string error;
    } refused[] = {
        {"a line break in a name", Json::array({person("a", "Ada\n")}), std::string(kInvalidParticipant)},
        {"a repeated id", Json::array({person("a"), person("a", "Bo")}), std::string(kInvalidParticipant)},
        {"a thumbnail of another type", Json::array({person("a", "Ada", "data:image/gif;base64,R0lGODlhAQABAAAAACw=")}),
         std::string(kInvalidParticipant)},
        {"257 participants", too_many, std::string(kTooManyParticipants)},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(update(lease, 3, true, c.participants).error(), c.error) << c.label;
        EXPECT_EQ(state.producer_revision, 0u) << c.label;
        EXPECT_EQ(render_revision(), before) << c.label;
        EXPECT_TRUE(state.participants.empty()) << c.label;
    }
    EXPECT_EQ(update(lease, 3, true, three_people()), Json(nullptr));
    EXPECT_EQ(state.producer_revision, 3u);
    EXPECT_EQ(state.participants.size(), 3u);
    EXPECT_EQ(render_revision(), before + 1);
}

TEST_F(VoiceOverlayCommand, ADisconnectedSnapshotIsCheckedButListsNobody) {
    const auto lease = begin();
    const auto before = render_revision();
    EXPECT_EQ(update(lease, 1, false, three_people()), Json(nullptr));
    EXPECT_FALSE(state.connected);
    EXPECT_TRUE(state.participants.empty());
    EXPECT_EQ(render_revision(), before);
    EXPECT_EQ(renderer_snapshot().value()["participants"], Json::array());

    Json with_a_bad_one = three_people();
    with_a_bad_one.push_back(person("d", "   "));
    EXPECT_EQ(update(lease, 2, false, with_a_bad_one).error(), std::string(kInvalidParticipant));
    EXPECT_EQ(state.producer_revision, 1u);
}

TEST_F(VoiceOverlayCommand, AnUnchangedUpdateRaisesNoRevisionButStillPlaces) {
    const auto lease = begin();
    const auto before = render_revision();
    const int placements = port->placements.load();
    const int hides = port->hides.load();
    // The update runs off the UI thread and queues its placement there.
    ASSERT_EQ(update(lease, 1, true, three_people()), Json(nullptr));
    EXPECT_EQ(render_revision(), before + 1);
    EXPECT_EQ(port->placements.load(), placements);
    EXPECT_EQ(shell.run_pending(), 1u);
    EXPECT_EQ(port->placements.load(), placements + 1);

    ASSERT_EQ(update(lease, 2, true, three_people()), Json(nullptr));
    EXPECT_EQ(render_revision(), before + 1);
    EXPECT_EQ(shell.run_pending(), 1u);
    EXPECT_EQ(port->placements.load(), placements + 2);
    // An update neither hides nor wakes.
    EXPECT_EQ(port->hides.load(), hides);
}

// The renderer's list is written when an update is stored, off the UI thread; whatever the
// producer does, the placement sends what the stored participants are.
TEST_F(VoiceOverlayCommand, TheListTheRendererIsSentFollowsTheStoredParticipants) {
    const auto sent = [&] {
        std::lock_guard lock(state.producer_lock);
        const RenderSnapshot stored{state.render_revision, state.settings.enabled, state.visible, state.settings,
                                    state.participants,
                                    state.participants_json ? *state.participants_json : std::string_view()};
        const RenderSnapshot written{state.render_revision, state.settings.enabled, state.visible, state.settings,
                                     state.participants};
        EXPECT_EQ(json_write_render_snapshot(stored), json_write_render_snapshot(written));
        return parse_strict_json(json_write_render_snapshot(stored)).value()["participants"].size();
    };
    auto lease = begin();
    ASSERT_EQ(update(lease, 1, true, three_people()), Json(nullptr));
    EXPECT_EQ(sent(), 3u);
    ASSERT_EQ(update(lease, 2, true, Json::array({person("z", "Zed", testing::png_data_url())})), Json(nullptr));
    EXPECT_EQ(sent(), 1u);
    ASSERT_EQ(update(lease, 3, false, three_people()), Json(nullptr));
    EXPECT_EQ(sent(), 0u);
    ASSERT_EQ(update(lease, 4, true, three_people()), Json(nullptr));
    lease = begin();
    EXPECT_EQ(sent(), 0u);
    ASSERT_EQ(update(lease, 1, true, three_people()), Json(nullptr));
    EXPECT_EQ(sent(), 3u);
    EXPECT_EQ(update(lease, 1, true, Json::array()).error(), kSuperseded);
    EXPECT_EQ(sent(), 3u);
}

TEST_F(VoiceOverlayCommand, ABeginRetiresTheFeedingProducerOnceAndHidesAtOnce) {
    state.events_thread_id = 4242;
    const auto first = begin();
    // Nothing was shown: no new revision for the renderer, but the window is still hidden.
    EXPECT_EQ(render_revision(), 1u);
    EXPECT_EQ(port->hides.load(), 1);
    ASSERT_EQ(update(first, 1, true, three_people()), Json(nullptr));
    EXPECT_EQ(render_revision(), 2u);
    shell.run_pending();

    const int placements = port->placements.load();
    const auto posts = port->posts().size();
    EXPECT_EQ(posts, 1u);
    state.wake_pending = false;  // as when the events thread took the first wake
    EXPECT_EQ(begin(), first + 1);
    EXPECT_EQ(render_revision(), 3u);
    EXPECT_EQ(port->hides.load(), 2);
    EXPECT_EQ(port->placements.load(), placements + 1);
    // The events thread is told to look at the foreground window again.
    EXPECT_EQ(port->posts().size(), posts + 1);
    EXPECT_TRUE(state.participants.empty());
    EXPECT_FALSE(state.connected);
    EXPECT_EQ(update(first, 2, true, three_people()).error(), kRetired);
}

TEST_F(VoiceOverlayCommand, CallIdentitiesWithinTheirBounds) {
    std::string euros;
    for (int i = 0; i < 86; ++i) euros += "\xe2\x82\xac";
    const struct {
        std::string call_id;
        bool accepted;
    } cases[] = {
        {std::string(256, 'a'), true},
        {std::string(257, 'a'), false},
        {"", false},
        {" \t ", false},
        {"   ", false},
        {"call\n", false},
        {"call\r1", false},
        {"a\xe2\x80\xae" "b", false},  // right-to-left override
        {euros.substr(3), true},       // 85 characters, 255 bytes
        {euros, false},                // 86 characters, but 258 bytes
        {" call ", true},
    };
    std::uint64_t last = 0;
    for (const auto& c : cases) {
        const auto reply = control("voice_overlay_begin", {{"callId", c.call_id}});
        if (c.accepted) {
            ASSERT_TRUE(reply) << c.call_id;
            last = (*reply)["lease"].get<std::uint64_t>();
        } else {
            EXPECT_EQ(reply.error(), std::string(kInvalidCallIdentity)) << c.call_id;
        }
        // A refused begin leaves the current producer in place.
        EXPECT_EQ(state.lease, last == 0 ? std::nullopt : std::optional(last)) << c.call_id;
    }
}

TEST_F(VoiceOverlayCommand, TheLastLeaseIsHandedOutOnceAndItsProducerKeepsIt) {
    {
        std::lock_guard lock(state.producer_lock);
        state.lease_counter = kMaxPageCounter - 1;
    }
    EXPECT_EQ(begin(), kMaxPageCounter);
    ASSERT_EQ(update(kMaxPageCounter, 1, true, three_people()), Json(nullptr));
    const auto revision = render_revision();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(control("voice_overlay_begin", {{"callId", "call-2"}}).error(), std::string(kLeaseLimit));
    }
    EXPECT_EQ(state.lease, std::optional(kMaxPageCounter));
    EXPECT_EQ(state.participants.size(), 3u);
    EXPECT_EQ(render_revision(), revision);
    EXPECT_EQ(update(kMaxPageCounter, 2, true, three_people()), Json(nullptr));
}

TEST_F(VoiceOverlayCommand, AFailedOverlayRefusesProducersButLetsThemEndAndStillAnswersTheRenderer) {
    const auto lease = begin();
    ASSERT_EQ(update(lease, 1, true, three_people()), Json(nullptr));
    record_overlay_error(state, "Native overlay window events stopped.");
    EXPECT_EQ(control("voice_overlay_begin", {{"callId", "call-2"}}).error(), std::string(kOverlayUnavailable));
    EXPECT_EQ(update(lease, 2, true, Json::array()).error(), std::string(kOverlayUnavailable));
    EXPECT_EQ(state.participants.size(), 3u);
    EXPECT_EQ(renderer_snapshot().value()["participants"].size(), 3u);
    EXPECT_EQ(control("voice_overlay_end", {{"lease", lease}}), Json(nullptr));
    EXPECT_EQ(state.lease, std::nullopt);
    EXPECT_EQ(renderer_snapshot().value()["participants"], Json::array());
}

TEST_F(VoiceOverlayCommand, CapabilitiesOfARunningOverlayByteForByte) {
    const auto reply = control("voice_overlay_capabilities");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply_bytes(reply), R"({"available":true,"enabled":true,"error":null,"supportsCustomization":true})");
}

TEST_F(VoiceOverlayCommand, CapabilitiesReportTheFirstFailureAndTheStoredSwitch) {
    ASSERT_EQ(control("voice_overlay_set_enabled", {{"enabled", false}}), Json::parse(R"({"enabled":false})"));
    record_overlay_error(state, "Overlay web view renderer stopped.");
    record_overlay_error(state, "Native overlay window events stopped.");
    EXPECT_EQ(reply_bytes(control("voice_overlay_capabilities")),
              R"({"available":false,"enabled":false,"error":"Overlay web view renderer stopped.",)"
              R"("supportsCustomization":true})");
}

TEST_F(VoiceOverlayCommand, CapabilitiesAfterTheStopWithoutAFailure) {
    stop_overlay_window_thread(*overlay);
    EXPECT_EQ(reply_bytes(control("voice_overlay_capabilities")),
              R"({"available":false,"enabled":true,"error":null,"supportsCustomization":true})");
}

TEST_F(VoiceOverlayCommand, SettingsRepliesAreTheWritersBytes) {
    const std::string defaults =
        R"({"enabled":true,"position":{"x":0,"y":0},"opacity":100,"avatarSize":"medium","displayNames":"always",)"
        R"("displayUsers":"active","maxUsers":25,"disabledGameIds":[]})";
    EXPECT_EQ(reply_bytes(control("voice_overlay_get_settings")), R"({"settings":)" + defaults + R"(,"revision":1})");

    const Json patch = {{"opacity", 40u}, {"disabledGameIds", {"catalog:chess-2", "manual:17"}}};
    const auto saved = control("voice_overlay_save_settings", {{"patch", patch}, {"expectedRevision", 1u}});
    ASSERT_TRUE(saved) << saved.error();
    SettingsWithRevision expected{default_overlay_settings(), 2};
    expected.settings.opacity = 40;
    expected.settings.disabledGameIds = {"catalog:chess-2", "manual:17"};
    EXPECT_EQ(reply_bytes(saved), write_settings_with_revision_json(expected));
    EXPECT_EQ(reply_bytes(control("voice_overlay_get_settings")), write_settings_with_revision_json(expected));
}

TEST_F(VoiceOverlayCommand, SwitchingOffWinsOverAnyRevisionAndOutdatesOlderSaves) {
    ASSERT_TRUE(control("voice_overlay_save_settings", {{"patch", {{"maxUsers", 9u}}}, {"expectedRevision", 1u}}));
    EXPECT_EQ(control("voice_overlay_set_enabled", {{"enabled", false}}), Json::parse(R"({"enabled":false})"));
    EXPECT_EQ(state.settings_revision, 3u);
    EXPECT_EQ(control("voice_overlay_save_settings", {{"patch", {{"maxUsers", 4u}}}, {"expectedRevision", 2u}}).error(),
              std::string(kRevisionConflict));
    EXPECT_EQ(control("voice_overlay_reset_settings", {{"expectedRevision", 2u}}).error(), std::string(kRevisionConflict));

    const auto reset = control("voice_overlay_reset_settings", {{"expectedRevision", 3u}});
    ASSERT_TRUE(reset);
    EXPECT_EQ(reply_bytes(reset), write_settings_with_revision_json({default_overlay_settings(), 4}));
    EXPECT_TRUE(state.settings.enabled);
    EXPECT_EQ(read_overlay_settings_file(settings_file()), default_overlay_settings());
}

TEST_F(VoiceOverlayCommand, ArgumentsAreDecodedBeforeAnyBodyRuns) {
    const auto lease = begin();
    const std::string end_key = "invalid args `lease` for command `voice_overlay_end`: ";
    const std::string revision_key = "invalid args `expectedRevision` for command `voice_overlay_reset_settings`: ";
    const struct {
        const char* command;
        std::string body;
        std::string error;  // empty: decoded, and the body answered
    } cases[] = {
        {"voice_overlay_end", R"({"lease":-0})", end_key + "invalid value: integer 0, expected an unsigned 64-bit integer"},
        {"voice_overlay_end", R"({"lease":-1})", end_key + "invalid value: integer -1, expected an unsigned 64-bit integer"},
        {"voice_overlay_end", R"({"lease":1.0})", end_key + "invalid type: a floating-point number, expected an unsigned 64-bit integer"},
        {"voice_overlay_end", R"({"lease":1e0})", end_key + "invalid type: a floating-point number, expected an unsigned 64-bit integer"},
        {"voice_overlay_end", R"({"lease":18446744073709551616})",
         end_key + "invalid type: a floating-point number, expected an unsigned 64-bit integer"},
        {"voice_overlay_end", R"({"lease":"1"})", end_key + "invalid type: a string, expected an unsigned 64-bit integer"},
        {"voice_overlay_end", R"({"lease":null})", end_key + "invalid type: null, expected an unsigned 64-bit integer"},
        {"voice_overlay_end", R"({})", end_key + "command voice_overlay_end missing required key lease"},
        {"voice_overlay_end", R"({"lease":18446744073709551615})", ""},
        {"voice_overlay_reset_settings", R"({"expectedRevision":2.5})",
         revision_key + "invalid type: a floating-point number, expected an unsigned 64-bit integer"},
        {"voice_overlay_set_enabled", R"({"enabled":"false"})",
         "invalid args `enabled` for command `voice_overlay_set_enabled`: invalid type: a string, expected a boolean"},
        {"voice_overlay_begin", R"({"callId":7})",
         "invalid args `callId` for command `voice_overlay_begin`: invalid type: an integer, expected a string"},
        {"voice_overlay_update", R"({"snapshot":{"lease":1,"revision":1,"connected":true}})",
         R"(invalid args `snapshot` for command `voice_overlay_update`: missing key "participants")"},
        {"voice_overlay_update", R"({"snapshot":null})",
         "invalid args `snapshot` for command `voice_overlay_update`: wrong type: found null, expected struct "
         "ProducerSnapshot"},
        {"voice_overlay_save_settings", R"({"patch":{}})",
         "invalid args `expectedRevision` for command `voice_overlay_save_settings`: command "
         "voice_overlay_save_settings missing required key expectedRevision"},
        // null is a patch like any other value, which the store then refuses.
        {"voice_overlay_save_settings", R"({"patch":null,"expectedRevision":1})", std::string(kPatchNotObject)},
        {"voice_overlay_save_settings", R"({"expectedRevision":1})",
         "invalid args `patch` for command `voice_overlay_save_settings`: command voice_overlay_save_settings missing "
         "required key patch"},
    };
    for (const auto& c : cases) {
        const auto reply = control_text(c.command, c.body);
        if (c.error.empty()) {
            EXPECT_EQ(reply.error(), kRetired) << c.body;
        } else {
            EXPECT_EQ(reply.error(), c.error) << c.body;
        }
    }
    EXPECT_EQ(state.lease, std::optional(lease));
    EXPECT_EQ(state.settings_revision, 1u);
    // A repeated key counts with its last value.
    EXPECT_EQ(control_text("voice_overlay_end", R"({"lease":99,"lease":)" + std::to_string(lease) + "}"), Json(nullptr));
}

TEST_F(VoiceOverlayCommand, WithoutTheStateEveryCommandSaysSo) {
    TempDir other_dir;
    TestShell bare(other_dir.path());
    IpcCaller bare_ipc(bare);
    EXPECT_EQ(bare_ipc.call_json("main", app_url, "voice_overlay_end", {{"lease", "x"}}).error(),
              state_missing_text("voice_overlay_end"));
    EXPECT_EQ(bare_ipc.call_json("voice-overlay", testing::overlay_page_url(), "voice_overlay_snapshot").error(),
              state_missing_text("voice_overlay_snapshot"));
}

// Both layers: the grant table refuses other pages first, and each body refuses them again when
// the page it reads from the web view is not the trusted one.
TEST_F(VoiceOverlayCommand, OnlyTheTrustedApplicationControlsTheOverlay) {
    const std::string trusted_host = testing::remote_page_url("regional-app").substr(8);
    const std::string others[] = {
        testing::remote_page_url("main-app", "/channels/7"),
        testing::start_page_url(),
        "http://" + trusted_host + "channels/7",
        "https://" + trusted_host.substr(0, trusted_host.size() - 1) + ":8443/",
    };
    const Json valid_patch = {{"opacity", 50u}};
    for (const auto& url : others) {
        EXPECT_EQ(ipc.call_json("main", url, "voice_overlay_save_settings", {{"patch", valid_patch}, {"expectedRevision", 1u}})
                      .error(),
                  "Command voice_overlay_save_settings not allowed by ACL")
            << url;
        // Past the grants (as when the page navigated after its call was granted), the body reads
        // the page the web view shows now: the caller above left window main on `url`.
        const std::pair<const char*, Json> calls[] = {
            {"voice_overlay_save_settings", {{"patch", valid_patch}, {"expectedRevision", 1u}}},
            {"voice_overlay_set_enabled", {{"enabled", false}}},
            {"voice_overlay_reset_settings", {{"expectedRevision", 1u}}},
            {"voice_overlay_get_settings", Json::object()},
            {"voice_overlay_capabilities", Json::object()},
            {"voice_overlay_begin", {{"callId", "call-1"}}},
            {"voice_overlay_update", snapshot_args(1, 1)},
            {"voice_overlay_end", {{"lease", 1u}}},
        };
        for (const auto& [command, args] : calls) {
            // The update answers from the runtime's in-order thread, the others at once.
            auto answered = std::make_shared<std::promise<Result<InvokeReply>>>();
            auto answer = answered->get_future();
            Invocation invocation{.command = command,
                                  .payload = args,
                                  .caller = {"main", app_url},
                                  .responder = std::make_shared<Responder>(
                                      [answered](Result<InvokeReply> reply) { answered->set_value(std::move(reply)); })};
            ASSERT_TRUE(dispatch_command(shell, invocation));
            ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready) << command;
            EXPECT_EQ(answer.get().error(), std::string(kControlRestricted)) << command << " from " << url;
        }
    }
    EXPECT_FALSE(fs::exists(settings_file()));
    EXPECT_EQ(state.settings_revision, 1u);
    EXPECT_EQ(state.lease_counter, 0u);
    EXPECT_EQ(port->placements.load(), 0);
}

TEST_F(VoiceOverlayCommand, OnlyTheOverlaysOwnPageReadsTheSnapshot) {
    const auto lease = begin();
    ASSERT_EQ(update(lease, 1, true, Json::array({person("b", "Bo"), person("a")})), Json(nullptr));
    const auto reply = renderer_snapshot();
    ASSERT_TRUE(reply) << reply.error();
    // Members in ascending key order throughout; participants in the producer's order.
    const std::string bytes = reply_bytes(reply);
    EXPECT_TRUE(bytes.starts_with(R"({"enabled":true,"participants":[{"avatar":null,"deafened":false,"id":"b",)")) << bytes;
    EXPECT_TRUE(bytes.ends_with(R"("revision":2,"settings":{"avatarSize":"medium","disabledGameIds":[],)"
                                R"("displayNames":"always","displayUsers":"active","enabled":true,"maxUsers":25,)"
                                R"("opacity":100,"position":{"x":0,"y":0}},"visible":false})"))
        << bytes;

    const std::string page = testing::overlay_page_url();
    const std::string restricted(kSnapshotsRestricted);
    const struct {
        std::string window;
        std::string url;
        std::string error;
    } refused[] = {
        {"main", app_url, "Command voice_overlay_snapshot not allowed by ACL"},
        {"main", page, "Command voice_overlay_snapshot not allowed by ACL"},
        {"voice-overlay", page + "?x", restricted},
        {"voice-overlay", page + "#x", restricted},
        {"voice-overlay", page + "?", restricted},
        {"voice-overlay", std::string(kAppOrigin) + "/voice-overlay/voice-overlay.html", restricted},
        {"voice-overlay", app_url, "Command voice_overlay_snapshot not allowed by ACL"},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(ipc.call_json(c.window, c.url, "voice_overlay_snapshot").error(), c.error) << c.window << " " << c.url;
    }
    // Past the grants, the body refuses window main whatever it shows.
    Result<InvokeReply> answer = fail("unanswered");
    Invocation invocation{.command = "voice_overlay_snapshot",
                          .caller = {"main", page},
                          .responder = std::make_shared<Responder>(
                              [&answer](Result<InvokeReply> given) { answer = std::move(given); })};
    ASSERT_TRUE(dispatch_command(shell, invocation));
    EXPECT_EQ(answer.error(), restricted);

    record_overlay_error(state, "Overlay web view renderer stopped.");
    EXPECT_EQ(reply_bytes(renderer_snapshot()), bytes);
}

// The engine sets Origin; a frame of another origin inside the trusted page is refused by the
// bridge before any body runs.
TEST_F(VoiceOverlayCommand, AFrameOfAnotherOriginInTheTrustedPageIsRefusedBeforeTheBody) {
    auto authority = std::shared_ptr<const AccessAuthority>(&testing::builtin_access_authority(), [](auto*) {});
    auto bridge = std::make_shared<const IpcBridge>(IpcBridge{shell, authority, {nullptr, dispatch_command}, nullptr});
    shell.add_window("main", app_url);
    const auto call = [&](const std::string& origin) {
        IpcRequest request;
        request.method = "POST";
        request.uri = "ipc://localhost/voice_overlay_set_enabled";
        request.path = "/voice_overlay_set_enabled";
        request.headers = {{"origin", origin}, {"content-type", "application/json"}};
        request.caller = CallerPage{"main", app_url};
        IpcResponse response;
        receive_ipc_request(bridge, request, read_ipc_caller(request, read_calling_page(app_url)),
                            [] { return std::shared_ptr<IpcBodySource>(); },
                            [&response](IpcResponse answer) { response = std::move(answer); });
        return response;
    };
    for (const std::string origin : {"https://cdn.example.com", "null", "https://evil.example"}) {
        const auto response = call(origin);
        EXPECT_EQ(response.status, 400) << origin;
        EXPECT_EQ(response.body, "Command voice_overlay_set_enabled not allowed by ACL") << origin;
    }
    EXPECT_FALSE(fs::exists(settings_file()));
    EXPECT_EQ(state.settings_revision, 1u);

    // The page's own origin reaches the body, which finds its argument missing.
    const auto own = call(url_origin(app_url));
    EXPECT_EQ(own.body,
              "invalid args `enabled` for command `voice_overlay_set_enabled`: command voice_overlay_set_enabled "
              "missing required key enabled");
}

TEST_F(VoiceOverlayCommand, OnTheUiThreadEachCommandPlacesAtOnceUnderTheRealLock) {
    int placed_under_lock = 0;
    port->placement = [&](OverlayNativeState& record) {
        std::lock_guard lock(record.producer_lock);
        ++placed_under_lock;
    };
    const auto lease = begin();
    // A page's update runs on the runtime's in-order thread and queues its placement (below).
    const std::pair<const char*, Json> calls[] = {
        {"voice_overlay_save_settings", {{"patch", {{"opacity", 70u}}}, {"expectedRevision", 1u}}},
        {"voice_overlay_set_enabled", {{"enabled", true}}},
        {"voice_overlay_reset_settings", {{"expectedRevision", 3u}}},
        {"voice_overlay_end", {{"lease", lease}}},
    };
    int expected = 1;
    for (const auto& [command, args] : calls) {
        ASSERT_TRUE(control(command, args)) << command;
        EXPECT_EQ(placed_under_lock, ++expected) << command;
    }
    EXPECT_EQ(shell.run_pending(), 0u);
    EXPECT_FALSE(state.update_pending.load());
}

TEST_F(VoiceOverlayCommand, UpdatesFromAnotherThreadQueueOnePlacement) {
    const auto lease = begin();
    const int placements = port->placements.load();
    std::thread([&] {
        for (std::uint64_t revision = 1; revision <= 100; ++revision) {
            EXPECT_EQ(update(lease, revision, true, Json::array({person("a", "Ada " + std::to_string(revision))})),
                      Json(nullptr));
        }
    }).join();
    EXPECT_EQ(port->placements.load(), placements);
    EXPECT_EQ(shell.run_pending(), 1u);
    EXPECT_EQ(port->placements.load(), placements + 1);
    EXPECT_EQ(state.participants.at(0).name, "Ada 100");
}

TEST_F(VoiceOverlayCommand, APageLoadOrTheEndOfMainRetiresTheProducerAndHides) {
    const auto main = shell.add_window("main", app_url);
    const std::pair<const char*, std::function<void()>> triggers[] = {
        {"page load", [&] { on_main_page_load(shell, "main", PageLoad{app_url, PageLoadPhase::Started}); }},
        {"end of main",
         [&] {
             WindowEvent event{WindowEventKind::Destroyed};
             on_main_window_event(shell, *main, event);
         }},
    };
    for (const auto& [label, trigger] : triggers) {
        const auto lease = begin();
        ASSERT_EQ(update(lease, 1, true, three_people()), Json(nullptr));
        const auto revision = render_revision();
        const int hides = port->hides.load();
        trigger();
        EXPECT_EQ(state.lease, std::nullopt) << label;
        EXPECT_TRUE(state.participants.empty()) << label;
        EXPECT_EQ(port->hides.load(), hides + 1) << label;
        EXPECT_EQ(render_revision(), revision + 1) << label;
        EXPECT_EQ(update(lease, 2, true, three_people()).error(), kRetired) << label;
        // With nothing shown the renderer gets no new revision.
        trigger();
        EXPECT_EQ(render_revision(), revision + 1) << label;
        EXPECT_EQ(port->hides.load(), hides + 2) << label;
    }
}

}  // namespace
}  // namespace quorvalen
