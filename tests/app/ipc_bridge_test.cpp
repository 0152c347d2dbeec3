// The IPC bridge apart from the engine: which calls may open their body, how bodies are read and
// bounded, what a read error answers, and a large store through the spool.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "app/dispatch_command.hpp"
#include "app/own_commands.hpp"
#include "config/deployment_settings.hpp"
#include "harness/ipc_call.hpp"
#include "native_media_cache/media_cache_commands.hpp"
#include "shell/ipc/ipc_exchange.hpp"
#include "shell/ipc/ipc_texts.hpp"
#include "shell/plugins/core/core_plugins.hpp"
#include "shell/plugins/plugin_router.hpp"

namespace quorvalen {
namespace {

namespace fs = std::filesystem;

// Hands the body over in the given pieces (a piece larger than a read goes over several reads);
// an error in place of a piece fails that read. Reads are answered when the test runs them, never
// inside read(), as the engine's are; a body `at_hand` is also read without waiting.
class ScriptedBody final : public IpcBodySource {
public:
    explicit ScriptedBody(std::vector<Result<std::string>> pieces, bool at_hand = false)
        : pieces_(std::move(pieces)), at_hand_(at_hand) {}

    void read(std::span<char> into, std::function<void(Result<std::size_t>)> done) override {
        ++reads_;
        pending_.push_back({into, std::move(done)});
    }

    std::optional<Result<std::size_t>> read_now(std::span<char> into) override {
        if (!at_hand_) return std::nullopt;
        ++reads_;
        return serve(into);
    }

    void run() {
        while (!pending_.empty()) {
            auto [into, done] = std::move(pending_.front());
            pending_.pop_front();
            done(serve(into));
        }
    }

    int reads() const { return reads_; }
    std::size_t delivered() const { return delivered_; }

private:
    Result<std::size_t> serve(std::span<char> into) {
        if (next_ == pieces_.size()) return 0;
        const auto& piece = pieces_[next_];
        if (!piece) {
            ++next_;
            return fail(piece.error());
        }
        const std::size_t count = std::min(into.size(), piece->size() - offset_);
        std::copy_n(piece->data() + offset_, count, into.data());
        offset_ += count;
        delivered_ += count;
        if (offset_ == piece->size()) ++next_, offset_ = 0;
        return count;
    }

    std::vector<Result<std::string>> pieces_;
    bool at_hand_;
    std::size_t next_ = 0;
    std::size_t offset_ = 0;
    std::deque<std::pair<std::span<char>, std::function<void(Result<std::size_t>)>>> pending_;
    int reads_ = 0;
    std::size_t delivered_ = 0;
};

IpcRequest post(std::string_view command, const std::string& page_url, std::string_view content_type) {
    IpcRequest request;
    request.method = "POST";
    request.uri = "ipc://localhost/" + std::string(command);
    request.path = "/" + std::string(command);
    request.headers = {{"origin", url_origin(page_url)}, {"content-type", std::string(content_type)}};
    request.caller = CallerPage{"main", page_url};
    return request;
}

struct IpcBridgeFlow : ::testing::Test {
    // A body left waiting for its next piece ends with the test, as it does with the program.
    ~IpcBridgeFlow() override {
        if (bridge) bridge->under_way->pieced_bodies.let_go_of_all(kIpcShuttingDownText);
    }
    testing::TempDir dir;
    testing::TestShell shell{dir.path()};
    std::vector<Invocation> handled;
    IpcBodyRules rules;
    int opened = 0;
    std::shared_ptr<ScriptedBody> body;
    std::optional<IpcResponse> answer;
    const std::string start_page = testing::start_page_url();
    const std::string app_page = testing::remote_page_url("regional-app", "/channels/1");

    // Own commands reach the program's dispatcher; the start page's post-update commands are
    // recorded instead and answered with their payload.
    bool handle(Shell& app, Invocation& invocation) {
        if (invocation.command != "arm_post_update_foreground") return dispatch_command(app, invocation);
        invocation.responder->resolve(std::get<Json>(invocation.payload));
        handled.push_back(std::move(invocation));
        return true;
    }

    // One bridge for the whole test, as the program has.
    std::shared_ptr<const IpcBridge> bridge;
    const std::shared_ptr<const IpcBridge>& the_bridge() {
        if (!bridge) {
            bridge = std::make_shared<const IpcBridge>(IpcBridge{
                shell,
                std::shared_ptr<const AccessAuthority>(&testing::builtin_access_authority(),
                                                       [](const AccessAuthority*) {}),
                InvokeHandlers{plugin_router({event_plugin()}),
                               [this](Shell& app, Invocation& invocation) { return handle(app, invocation); }},
                rules,
            });
        }
        return bridge;
    }

    void send(IpcRequest request, std::vector<Result<std::string>> pieces = {}, bool at_hand = false) {
        body = std::make_shared<ScriptedBody>(std::move(pieces), at_hand);
        answer.reset();
        const IpcCaller caller =
            request.caller ? read_ipc_caller(request, read_calling_page(request.caller->url)) : IpcCaller{};
        receive_ipc_request(
            the_bridge(), std::move(request), caller,
            [this]() -> std::shared_ptr<IpcBodySource> {
                ++opened;
                return body;
            },
            [this](IpcResponse response) {
                std::lock_guard lock(answer_mutex);
                EXPECT_FALSE(answer) << "answered twice";
                answer = std::move(response);
                answered.notify_all();
            });
        if (!at_hand) body->run();
    }

    // Calls under way together: each keeps its own body (read when the test runs it, unless at
    // hand) and its answer, by the order it was started in.
    std::vector<std::shared_ptr<ScriptedBody>> bodies;
    std::map<std::size_t, IpcResponse> answers;
    std::vector<std::size_t> answer_order;
    std::size_t start(IpcRequest request, std::string bytes, bool at_hand = true) {
        const std::size_t index = bodies.size();
        bodies.push_back(std::make_shared<ScriptedBody>(std::vector<Result<std::string>>{std::move(bytes)}, at_hand));
        const IpcCaller caller = read_ipc_caller(request, read_calling_page(request.caller->url));
        receive_ipc_request(
            the_bridge(), std::move(request), caller,
            [this, index] {
                ++opened;
                return bodies[index];
            },
            [this, index](IpcResponse response) {
                std::lock_guard lock(answer_mutex);
                EXPECT_FALSE(answers.contains(index)) << "answered twice";
                answers.emplace(index, std::move(response));
                answer_order.push_back(index);
            });
        return index;
    }
    // A call in pieces with its own piece at hand: the engine hands over what one turn did not
    // read in a later one.
    std::size_t start_pieced(IpcRequest request, std::string first) {
        const auto index = start(std::move(request), std::move(first));
        bodies[index]->run();
        return index;
    }
    // Runs the UI thread's queue until every call started is answered.
    bool settle_all() {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < limit) {
            {
                std::lock_guard lock(answer_mutex);
                if (answers.size() == bodies.size()) return true;
            }
            if (shell.run_pending() == 0) std::this_thread::yield();
        }
        return false;
    }
    IpcRequest call_of(std::string_view window, std::string_view command) {
        auto request = post(command, app_page, "application/json");
        request.caller->window_label = window;
        return request;
    }

    // For a command that answers from a worker; true once the answer is in.
    bool await_answer() {
        std::unique_lock lock(answer_mutex);
        return answered.wait_for(lock, std::chrono::seconds(60), [&] { return answer.has_value(); });
    }
    std::mutex answer_mutex;
    std::condition_variable answered;
    // Runs the UI thread's queue until the call is answered: a large JSON body comes back to it
    // parsed from the in-order thread.
    void settle() {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!answer && std::chrono::steady_clock::now() < limit) {
            if (shell.run_pending() == 0) std::this_thread::yield();
        }
    }

    fs::path cache_root() const { return *shell.paths().app_local_data_dir() / "media-cache-v1"; }

    // A further piece from a page shown in `window`, at hand as the engine's are unless told; its
    // answer lands in piece_answers at the index returned.
    std::vector<std::shared_ptr<ScriptedBody>> piece_bodies;
    std::vector<std::optional<IpcResponse>> piece_answers;
    // A piece whose request gives its length carries `content_length`.
    int pieces_opened = 0;
    std::size_t send_piece(std::string_view token, std::string bytes, std::string window = "main",
                           std::optional<std::string> page = std::nullopt, bool at_hand = true,
                           std::optional<std::size_t> content_length = std::nullopt) {
        const std::string url = page.value_or(app_page);
        IpcRequest request;
        request.method = "POST";
        request.uri = "ipc://localhost/.body/" + std::string(token);
        request.path = "/.body/" + std::string(token);
        request.headers = {{"origin", url_origin(url)}};
        if (content_length) request.headers["content-length"] = std::to_string(*content_length);
        request.caller = CallerPage{std::move(window), url};
        const std::size_t index = piece_answers.size();
        piece_answers.emplace_back();
        auto bytes_source = std::make_shared<ScriptedBody>(std::vector<Result<std::string>>{std::move(bytes)}, at_hand);
        piece_bodies.push_back(bytes_source);
        receive_ipc_body_piece(
            the_bridge(), request, read_ipc_caller(request, read_calling_page(url)),
            [this, bytes_source] {
                ++pieces_opened;
                return bytes_source;
            },
            [this, index](IpcResponse response) {
                // The last piece carries its call's answer, which may come from a worker.
                std::lock_guard lock(answer_mutex);
                EXPECT_FALSE(piece_answers[index]) << "piece answered twice";
                piece_answers[index] = std::move(response);
            });
        return index;
    }
    // Runs the UI thread's queue until the piece is answered.
    bool settle_piece(std::size_t index) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < limit) {
            {
                std::lock_guard lock(answer_mutex);
                if (piece_answers.at(index)) return true;
            }
            if (shell.run_pending() == 0) std::this_thread::yield();
        }
        return false;
    }
    void expect_piece_answer(std::size_t index, int status, std::string_view text = "") {
        ASSERT_TRUE(piece_answers.at(index)) << "piece " << index << " not answered";
        EXPECT_EQ(piece_answers[index]->status, status) << "piece " << index;
        EXPECT_EQ(piece_answers[index]->body, text) << "piece " << index;
        EXPECT_EQ(piece_answers[index]->allow_origin, url_origin(app_page)) << "piece " << index;
    }
    PiecedBodyTable& pieced_bodies() { return the_bridge()->under_way->pieced_bodies; }
    const std::string token = std::string(32, 'a');
};

TEST_F(IpcBridgeFlow, ARefusedCallNeverOpensItsBody) {
    const std::string page = start_page;
    const struct {
        const char* label;
        std::function<void(IpcRequest&)> change;
        const char* text;
        bool origin_may_read;
    } cases[] = {
        {"a frame of another origin", [](IpcRequest& r) { r.headers["origin"] = "https://evil.example"; },
         "Command arm_post_update_foreground not allowed by ACL", false},
        {"no Origin", [](IpcRequest& r) { r.headers.erase("origin"); },
         "Command arm_post_update_foreground not allowed by ACL", false},
        {"a web view of no window", [](IpcRequest& r) { r.caller.reset(); },
         "Command arm_post_update_foreground not allowed by ACL", false},
        {"not a POST", [](IpcRequest& r) { r.method = "GET"; }, "Command arm_post_update_foreground not allowed by ACL",
         true},
        {"another host", [](IpcRequest& r) { r.uri = "ipc://elsewhere/arm_post_update_foreground"; },
         "Command arm_post_update_foreground not allowed by ACL", true},
        {"no grant for the page",
         [](IpcRequest& r) {
             r.path = "/get_windows_idle_state";
             r.uri = "ipc://localhost/get_windows_idle_state";
         },
         "Command get_windows_idle_state not allowed by ACL", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        opened = 0;
        auto request = post("arm_post_update_foreground", page, "application/json");
        c.change(request);
        send(std::move(request), {R"({"targetVersion":"1.0.0"})"});
        EXPECT_EQ(opened, 0);
        EXPECT_EQ(body->reads(), 0);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 400);
        EXPECT_EQ(answer->body, c.text);
        EXPECT_EQ(answer->allow_origin, c.origin_may_read ? "quorvalen://localhost" : "");
    }
    EXPECT_TRUE(handled.empty());
}

TEST_F(IpcBridgeFlow, AGrantedCallGetsItsBodyReadInPiecesAndOnlyItsOriginMayReadTheAnswer) {
    send(post("arm_post_update_foreground", start_page, "application/json"),
         {R"({"targetVer)", R"(sion":"1.0.0","n":)", "7}"});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200) << answer->body;
    EXPECT_EQ(answer->body, R"({"targetVersion":"1.0.0","n":7})");
    EXPECT_EQ(answer->allow_origin, "quorvalen://localhost");
    EXPECT_EQ(body->reads(), 4);  // three pieces and the end
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(handled[0].caller.url, start_page);
    EXPECT_EQ(handled[0].headers.at("content-type"), "application/json");
}

TEST_F(IpcBridgeFlow, ABodyAtHandIsReadAtOnceButAtMostAMebibytePerTurn) {
    send(post("arm_post_update_foreground", start_page, "application/json"), {R"({"targetVersion":"2.0.0"})"}, true);
    ASSERT_TRUE(answer) << "answered in the same turn";
    EXPECT_EQ(answer->body, R"({"targetVersion":"2.0.0"})");

    const std::string large = R"({"targetVersion":")" + std::string(3 << 20, '9') + R"("})";
    send(post("arm_post_update_foreground", start_page, "application/json"), {large}, true);
    EXPECT_FALSE(answer) << "the rest waits for later turns";
    EXPECT_GE(body->delivered(), std::size_t{1} << 20);
    EXPECT_LT(body->delivered(), std::size_t{2} << 20);
    body->run();
    settle();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, large);
}

TEST_F(IpcBridgeFlow, ALargeJsonBodyIsParsedOffTheUiThreadWhichGetsOnlyItsValue) {
    std::string large = R"({"targetVersion":"1.0.0","fill":[)";
    const std::size_t objects = (kIpcInlineParseLimit / 8) + 1;
    for (std::size_t i = 0; i < objects; ++i) large += i ? R"(,{"a":1})" : R"({"a":1})";
    large += "]}";
    ASSERT_GT(large.size(), kIpcInlineParseLimit);
    // The turn that reads the whole body only hands it over; the command runs once the UI thread
    // gets the value back.
    send(post("arm_post_update_foreground", start_page, "application/json"), {large}, true);
    EXPECT_FALSE(answer);
    EXPECT_TRUE(handled.empty());
    settle();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(std::get<Json>(handled[0].payload)["fill"].size(), objects);

    // A large body that is no JSON is refused from there alike, and runs nothing.
    send(post("arm_post_update_foreground", start_page, "application/json"),
         {"{" + std::string(kIpcInlineParseLimit, ' ') + "x}"}, true);
    EXPECT_FALSE(answer);
    settle();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400);
    EXPECT_TRUE(answer->body.starts_with("The command's arguments are not valid JSON: ")) << answer->body;
    EXPECT_EQ(handled.size(), 1u);
}

TEST_F(IpcBridgeFlow, AReadErrorRejectsTheCallAndRunsNothing) {
    send(post("arm_post_update_foreground", start_page, "application/json"),
         {R"({"targetVersion":)", fail(std::string("Connection reset by peer"))});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400);
    EXPECT_EQ(answer->body, "The request body could not be read: Connection reset by peer");
    EXPECT_TRUE(handled.empty());
}

TEST_F(IpcBridgeFlow, AJsonBodyPastItsBoundIsRefusedWithoutReadingTheRest) {
    // 20 MiB offered; no read follows the one that passes the 16 MiB bound.
    std::vector<Result<std::string>> pieces(20, std::string(1 << 20, ' '));
    send(post("arm_post_update_foreground", start_page, "application/json"), std::move(pieces));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "The request body of arm_post_update_foreground is larger than the 16 MiB it may have.");
    EXPECT_GT(body->delivered(), kIpcBodyLimit);
    EXPECT_LE(body->delivered(), kIpcBodyLimit + (1 << 20));
    EXPECT_TRUE(handled.empty());
}

TEST_F(IpcBridgeFlow, AJsonBodySentInPiecesIsParsedWholeAndOnePastItsBoundIsRefusedBeforeItsPieces) {
    const std::string text =
        R"({"targetVersion":"1.0.0","fill":")" + std::string(kIpcBodyPieceBytes + 200000, 'f') + R"("})";
    auto request = post("arm_post_update_foreground", start_page, "application/json");
    request.headers["x-quorvalen-body-length"] = std::to_string(text.size());
    request.headers["x-quorvalen-body-pieces"] = token;
    auto too_large = request;
    start_pieced(std::move(request), text.substr(0, kIpcBodyPieceBytes));
    ASSERT_TRUE(answers.contains(0));
    EXPECT_EQ(answers.at(0).status, 204) << "taken: the page may send the next piece";
    const auto piece = send_piece(token, text.substr(kIpcBodyPieceBytes), "main", start_page);
    ASSERT_TRUE(settle_piece(piece));
    ASSERT_EQ(piece_answers[piece]->status, 200) << piece_answers[piece]->body;
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(std::get<Json>(handled[0].payload)["fill"].get<std::string>().size(), kIpcBodyPieceBytes + 200000);

    too_large.headers["x-quorvalen-body-length"] = std::to_string(kIpcBodyLimit + 1);
    too_large.headers["x-quorvalen-body-pieces"] = std::string(32, 'b');
    opened = 0;
    start(std::move(too_large), "{");
    ASSERT_TRUE(answers.contains(1));
    EXPECT_EQ(answers.at(1).body, "The request body of arm_post_update_foreground is larger than the 16 MiB it may have.");
    EXPECT_EQ(opened, 0);
}

TEST_F(IpcBridgeFlow, APreflightIsAnsweredOnlyForTheOriginThatMayCall) {
    auto request = post("arm_post_update_foreground", start_page, "");
    request.method = "OPTIONS";
    request.headers["access-control-request-headers"] = "content-type,x-quorvalen-media-url";
    send(request);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 204);
    EXPECT_EQ(answer->allow_origin, "quorvalen://localhost");
    using Headers = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(answer->headers, (Headers{{"Access-Control-Allow-Methods", "POST"},
                                        {"Access-Control-Allow-Headers", "content-type,x-quorvalen-media-url"}}));

    request.headers["origin"] = "https://evil.example";
    send(request);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 403);
    EXPECT_EQ(answer->allow_origin, "");
    EXPECT_TRUE(answer->headers.empty());
    EXPECT_EQ(opened, 0);
}

// The arguments of an event call; `fill` bytes more make a body that is parsed off the UI thread.
std::string event_args(std::string_view event, const Json& payload, std::size_t fill = 0) {
    Json args{{"event", event}, {"payload", payload}};
    if (fill != 0) args["fill"] = std::string(fill, 'f');
    return args.dump();
}

// The payloads of the events of that name, in the order they were delivered.
std::vector<Json> delivered(const testing::TestShell& shell, std::string_view event) {
    std::vector<Json> payloads;
    for (const auto& emitted : shell.emitted()) {
        if (emitted.event == event) payloads.push_back(emitted.payload);
    }
    return payloads;
}

TEST_F(IpcBridgeFlow, APagesCallsRunInTheOrderItSentThemWhateverTheirSize) {
    shell.add_window("main", app_page);
    shell.add_window("other", app_page);
    // Large and small emits back to back: the large ones are parsed on the in-order thread while
    // the small ones are whole at once.
    std::vector<Json> sent;
    for (int i = 0; i < 20; ++i) {
        start(call_of("main", "plugin:event|emit"), event_args("seq", i, i % 2 ? 0 : 4 * kIpcInlineParseLimit));
        sent.emplace_back(i);
    }
    ASSERT_TRUE(settle_all());
    for (const auto& [index, response] : answers) EXPECT_EQ(response.status, 200) << index << response.body;
    EXPECT_EQ(delivered(shell, "seq"), sent);

    // A call whose body is still being read holds up the later calls of its page only.
    const auto slow = start(call_of("main", "plugin:event|emit"), event_args("late", 1), false);
    const auto quick = start(call_of("main", "plugin:event|emit"), event_args("late", 2));
    const auto elsewhere = start(call_of("other", "plugin:event|emit"), event_args("free", 3));
    const auto is_answered = [&](std::size_t index) {
        std::lock_guard lock(answer_mutex);
        return answers.contains(index);
    };
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!is_answered(elsewhere) && std::chrono::steady_clock::now() < limit) {
        if (shell.run_pending() == 0) std::this_thread::yield();
    }
    EXPECT_TRUE(is_answered(elsewhere)) << "another page waits for nothing of this one";
    EXPECT_FALSE(is_answered(quick));
    EXPECT_TRUE(delivered(shell, "late").empty());
    bodies[slow]->run();
    ASSERT_TRUE(settle_all());
    EXPECT_EQ(delivered(shell, "late"), (std::vector<Json>{1, 2}));
}

TEST_F(IpcBridgeFlow, ACallWhoseDocumentIsGoneBeforeItRunsIsRefusedAndRegistersNothingOnTheNext) {
    const struct {
        const char* label;
        std::function<void(testing::TestShell&)> end_page;
    } cases[] = {
        {"the page reloads",
         [](testing::TestShell& app) {
             app.event_listeners().forget_window("main");
             app.page_ends().notify("main");
         }},
        {"the window closes and another is made under its label",
         [this](testing::TestShell& app) {
             app.event_listeners().forget_window("main");
             app.remove_window("main");
             app.add_window("main", app_page);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        shell.add_window("main", app_page);
        // Listens behind a large call wait while it is parsed; the page ends meanwhile.
        const std::size_t first = bodies.size();
        start(call_of("main", "plugin:event|listen"), event_args("x", nullptr, 4 * kIpcInlineParseLimit));
        for (int i = 0; i < 300; ++i) start(call_of("main", "plugin:event|listen"), event_args("x", nullptr));
        c.end_page(shell);
        ASSERT_TRUE(settle_all());
        for (std::size_t i = first; i < bodies.size(); ++i) {
            EXPECT_EQ(answers.at(i).status, 400);
            EXPECT_EQ(answers.at(i).body, kIpcPageGoneText);
        }
        EXPECT_FALSE(shell.event_listeners().has_listener("main", "x"));

        // The next document has every listener a page may hold.
        const std::size_t next = bodies.size();
        for (std::size_t i = 0; i < kMaxPageListeners; ++i) {
            start(call_of("main", "plugin:event|listen"), event_args("y", nullptr));
        }
        ASSERT_TRUE(settle_all());
        std::size_t listening = 0;
        for (std::size_t i = next; i < bodies.size(); ++i) listening += answers.at(i).status == 200 ? 1 : 0;
        EXPECT_EQ(listening, kMaxPageListeners);
        shell.event_listeners().forget_window("main");
        shell.remove_window("main");
    }
}

TEST_F(IpcBridgeFlow, LargeBodiesPastTheProgramWideBoundAreRefusedUntilEarlierOnesAreDone) {
    // Bodies of 15 MiB: each takes the 16 MiB its buffer grew to, so two fill the bound.
    const auto large = [](int n) {
        return R"({"targetVersion":"1.0.0","n":)" + std::to_string(n) + R"(,"fill":")" + std::string(15 << 20, 'f') +
               R"("})";
    };
    const auto request = [&] { return post("arm_post_update_foreground", start_page, "application/json"); };
    // The handler keeps what it is given, and so holds each value's part of the bound.
    for (int n = 0; n < 3; ++n) bodies[start(request(), large(n), false)]->run();
    const auto small = start(request(), R"({"targetVersion":"1.0.0"})");
    ASSERT_TRUE(settle_all());
    EXPECT_EQ(answers.at(0).status, 200) << answers.at(0).body;
    EXPECT_EQ(answers.at(1).status, 200) << answers.at(1).body;
    EXPECT_EQ(answers.at(2).status, 400);
    EXPECT_EQ(answers.at(2).body, kIpcLargeBodiesBusyText);
    EXPECT_LT(bodies[2]->delivered(), std::size_t{15} << 20) << "refused before the rest is read";
    EXPECT_EQ(answers.at(small).status, 200) << "a small body is never held back";

    // Once the values are let go, a large body is taken again.
    handled.clear();
    const auto again = start(request(), large(3), false);
    bodies[again]->run();
    ASSERT_TRUE(settle_all());
    EXPECT_EQ(answers.at(again).status, 200) << answers.at(again).body;
}

struct LargeStore : IpcBridgeFlow {
    LargeStore() {
        // The store's own rule, with a threshold small enough for a test.
        rules = [](Shell& app, std::string_view command) {
            auto rule = own_command_body_rule(app, command);
            rule.spool_threshold = 4096;
            return rule;
        };
    }
    IpcRequest store_request() {
        auto request = post("native_media_cache_store", app_page, "application/octet-stream");
        request.headers["x-quorvalen-media-url"] = "https://" + std::string(deployment::host_main_app) + "/media/a.webm";
        request.headers["x-quorvalen-owner-id"] = "owner";
        return request;
    }
    // Bodies up to 1 MiB are kept in memory where there is room; `spools` counts those that are not.
    void keep_in_memory_counting_spools(int& spools) {
        rules = [&spools](Shell& app, std::string_view command) {
            auto rule = own_command_body_rule(app, command);
            rule.spool_threshold = 1 << 20;
            rule.open_spool = [&spools, open = std::move(rule.open_spool)] {
                ++spools;
                return open();
            };
            return rule;
        };
    }
    // A store of `length` bytes to the named entry, its length declared as the page API does.
    IpcRequest store_of(std::string_view name, std::size_t length) {
        auto request = store_request();
        request.headers["x-quorvalen-media-url"] = "https://" + std::string(deployment::host_main_app) + "/media/" +
                                                   std::string(name);
        request.headers["x-quorvalen-body-length"] = std::to_string(length);
        return request;
    }
    // The same sent in pieces as the page API sends a large body: the call with its first piece.
    IpcRequest pieced_store_of(std::string_view name, std::size_t length, std::string_view token) {
        auto request = store_of(name, length);
        request.headers["x-quorvalen-body-pieces"] = std::string(token);
        return request;
    }
    // Every file below the cache root, folders left out.
    std::vector<fs::path> cache_files() const {
        std::vector<fs::path> files;
        if (!fs::exists(cache_root())) return files;
        for (const auto& item : fs::recursive_directory_iterator(cache_root())) {
            if (!item.is_directory()) files.push_back(item.path().filename());
        }
        std::sort(files.begin(), files.end());
        return files;
    }
};

TEST_F(LargeStore, ABodyThatFailsMidWayLeavesNoCacheFiles) {
    send(store_request(), {std::string(3000, 'a'), std::string(3000, 'b'), fail(std::string("stream closed"))});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400);
    EXPECT_EQ(answer->body, "The request body could not be read: stream closed");
    EXPECT_TRUE(cache_files().empty());
}

TEST_F(LargeStore, ASpooledBodyBecomesAReadableEntryWithNothingLeftOver) {
    std::string bytes(10000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
    send(store_request(), {bytes.substr(0, 3000), bytes.substr(3000, 3000), bytes.substr(6000)});
    ASSERT_TRUE(await_answer());
    ASSERT_EQ(answer->status, 200) << answer->body;
    EXPECT_EQ(Json::parse(answer->body)["size"], bytes.size());

    testing::IpcCaller ipc(shell);
    const Json args = {{"url", "https://" + std::string(deployment::host_main_app) + "/media/a.webm"}, {"ownerId", "owner"}};
    auto read = ipc.call("main", app_page, "native_media_cache_read", args);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(testing::reply_bytes(read), bytes);
    const auto files = cache_files();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].extension(), ".bin");
    EXPECT_EQ(files[1].extension(), ".json");
}

TEST_F(LargeStore, StoresPastTheBytesKeptInMemoryForAllGoToTheirSpool) {
    // Two stores under the spool threshold, while memory may keep only one of them.
    int spools = 0;
    keep_in_memory_counting_spools(spools);
    the_bridge()->under_way->bounds.kept = SharedBound::make(60000);
    std::vector<std::string> stored;
    for (const char* name : {"a.webm", "b.webm"}) {
        auto request = store_request();
        request.headers["x-quorvalen-media-url"] = "https://" + std::string(deployment::host_main_app) + "/media/" + name;
        request.headers["x-quorvalen-body-length"] = "40000";
        stored.push_back(std::string(40000, name[0]));
        start(std::move(request), stored.back(), false);
    }
    EXPECT_EQ(spools, 1) << "the second store waits in its spool, not in memory";
    for (auto& each : bodies) each->run();
    ASSERT_TRUE(settle_all());
    testing::IpcCaller ipc(shell);
    for (std::size_t i = 0; i < 2; ++i) {
        ASSERT_EQ(answers.at(i).status, 200) << answers.at(i).body;
        const Json args = {{"url", "https://" + std::string(deployment::host_main_app) + "/media/" +
                                       std::string(i == 0 ? "a" : "b") + ".webm"},
                           {"ownerId", "owner"}};
        EXPECT_EQ(testing::reply_bytes(ipc.call("main", app_page, "native_media_cache_read", args)), stored[i]);
    }
}

TEST_F(LargeStore, StoresPastWhatTheWaitingStoresMayHoldAreRefusedAsBusyBeforeTheirBodyIsOpened) {
    // Each body goes to its spool, so each counts its length: the engine's copy.
    the_bridge()->under_way->bounds.waiting = SharedBound::make(100000);
    for (const char* name : {"a.webm", "b.webm"}) start(store_of(name, 40000), std::string(40000, name[0]), false);
    // The second body is whole but its call waits for the first: it still holds its part.
    bodies[1]->run();
    EXPECT_FALSE(answers.contains(1));
    start(store_of("c.webm", 40000), std::string(40000, 'c'), false);
    EXPECT_EQ(opened, 2);
    ASSERT_TRUE(answers.contains(2)) << "refused at once";
    EXPECT_EQ(answers.at(2).status, 400);
    EXPECT_EQ(answers.at(2).body, kMediaCacheBusyText);
    EXPECT_EQ(bodies[2]->reads(), 0);

    // Their shares come back with their answers: a later store finds room.
    bodies[0]->run();
    bodies[1]->run();
    ASSERT_TRUE(settle_all());
    EXPECT_EQ(answers.at(0).status, 200) << answers.at(0).body;
    EXPECT_EQ(answers.at(1).status, 200) << answers.at(1).body;
    EXPECT_EQ(the_bridge()->under_way->bounds.waiting->taken(), 0u);
    for (const char* name : {"d.webm", "e.webm"}) start(store_of(name, 40000), std::string(40000, name[0]), false);
    EXPECT_EQ(opened, 4);
    for (auto& each : bodies) each->run();
    ASSERT_TRUE(settle_all());
    EXPECT_EQ(answers.at(3).status, 200) << answers.at(3).body;
    EXPECT_EQ(answers.at(4).status, 200) << answers.at(4).body;
}

TEST_F(LargeStore, AStoreKeptInMemoryCountsItsCopyBesideTheEnginesAndGoesToItsSpoolPastTheBound) {
    int spools = 0;
    keep_in_memory_counting_spools(spools);
    // Room for one body twice and another once.
    the_bridge()->under_way->bounds.waiting = SharedBound::make(130000);
    start(store_of("a.webm", 40000), std::string(40000, 'a'), false);
    EXPECT_EQ(spools, 0);
    start(store_of("b.webm", 40000), std::string(40000, 'b'), false);
    EXPECT_EQ(spools, 1) << "the second store waits in its spool, not in memory";
    start(store_of("c.webm", 40000), std::string(40000, 'c'), false);
    ASSERT_TRUE(answers.contains(2));
    EXPECT_EQ(answers.at(2).body, kMediaCacheBusyText);
    for (auto& each : bodies) each->run();
    ASSERT_TRUE(settle_all());
    EXPECT_EQ(answers.at(0).status, 200) << answers.at(0).body;
    EXPECT_EQ(answers.at(1).status, 200) << answers.at(1).body;
}

TEST_F(LargeStore, AStoreLargerThanWhatWaitingStoresMayHoldRunsAloneAndAnUndeclaredOneStopsAtTheBound) {
    the_bridge()->under_way->bounds.waiting = SharedBound::make(100000);
    start(store_of("a.webm", 300000), std::string(300000, 'a'), false);
    start(store_of("b.webm", 10), std::string(10, 'b'), false);
    ASSERT_TRUE(answers.contains(1));
    EXPECT_EQ(answers.at(1).body, kMediaCacheBusyText) << "nothing else while it waits";
    bodies[0]->run();
    ASSERT_TRUE(settle_all());
    EXPECT_EQ(answers.at(0).status, 200) << answers.at(0).body;
    EXPECT_EQ(Json::parse(answers.at(0).body)["size"], 300000);

    // A body that declares no length counts what it has read, and is refused once that passes
    // what the others leave.
    start(store_of("c.webm", 60000), std::string(60000, 'c'), false);
    const auto late = start(store_request(), std::string(60000, 'd'), false);
    EXPECT_EQ(opened, 3);
    bodies[late]->run();
    bodies[2]->run();
    ASSERT_TRUE(settle_all());
    EXPECT_EQ(answers.at(2).status, 200) << answers.at(2).body;
    EXPECT_EQ(answers.at(late).body, kMediaCacheBusyText);
}

TEST_F(LargeStore, ABodyDeclaredOver4GiBIsRefusedBeforeItIsOpened) {
    auto request = store_request();
    request.headers["x-quorvalen-body-length"] = "4294967297";
    send(std::move(request), {std::string(10, 'x')});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "Native media file exceeds the 4 GiB safety limit.");
    EXPECT_EQ(opened, 0);
    EXPECT_TRUE(cache_files().empty());
}

TEST_F(LargeStore, AStoreInPiecesIsTakenBeforeAnyPieceIsSentAndItsLastPieceCarriesItsAnswer) {
    const std::size_t piece = kIpcBodyPieceBytes;
    std::string bytes(2 * piece + piece / 2, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
    start_pieced(pieced_store_of("a.webm", bytes.size(), token), bytes.substr(0, piece));
    ASSERT_TRUE(answers.contains(0)) << "the call is taken before the page sends any piece";
    EXPECT_EQ(answers.at(0).status, 204);
    EXPECT_EQ(answers.at(0).body, "");
    EXPECT_EQ(answers.at(0).allow_origin, url_origin(app_page));
    // A call of the same page sent behind it runs after it.
    const auto info = start(post("native_media_cache_info", app_page, "application/json"), R"({"ownerId":"owner"})");

    expect_piece_answer(send_piece(token, bytes.substr(piece, piece)), 204);
    // The last piece, whose bytes the engine hands over later, is answered with the store's answer.
    const auto last = send_piece(token, bytes.substr(2 * piece), "main", std::nullopt, false);
    for (int turn = 0; turn < 100; ++turn) shell.run_pending();
    EXPECT_FALSE(piece_answers[last]);
    EXPECT_FALSE(answers.contains(info));
    piece_bodies[last]->run();
    ASSERT_TRUE(settle_piece(last));
    ASSERT_EQ(piece_answers[last]->status, 200) << piece_answers[last]->body;
    EXPECT_EQ(Json::parse(piece_answers[last]->body)["size"], bytes.size());
    EXPECT_EQ(piece_answers[last]->allow_origin, url_origin(app_page));
    ASSERT_TRUE(settle_all());
    EXPECT_EQ(answers.at(info).status, 200) << answers.at(info).body;
    testing::IpcCaller ipc(shell);
    const Json args = {{"url", "https://" + std::string(deployment::host_main_app) + "/media/a.webm"}, {"ownerId", "owner"}};
    EXPECT_EQ(testing::reply_bytes(ipc.call("main", app_page, "native_media_cache_read", args)), bytes);
    EXPECT_EQ(pieced_bodies().waiting_count(), 0u);
    EXPECT_EQ(the_bridge()->under_way->bounds.waiting->taken(), 0u);
}

TEST_F(LargeStore, APieceNoCallOfItsPageTakesNowIsRefusedAtOnceUnreadAndTheCallsOwnPiecesStillGo) {
    const std::size_t piece = kIpcBodyPieceBytes;
    const std::string gone(kIpcBodyPieceGoneText);
    const std::string later(32, 'b');
    const std::size_t forty_mib = std::size_t{40} << 20;
    const struct {
        const char* label;
        std::string token;
        std::string window;
        std::string page;
        std::optional<std::size_t> length;
    } strays[] = {
        {"before its call", later, "main", app_page, forty_mib},
        {"a made-up token", std::string(32, 'c'), "main", app_page, forty_mib},
        {"not a token", "not-a-token", "main", app_page, std::nullopt},
        {"a child window that may call nothing", token, "popout", app_page, forty_mib},
        {"another origin", token, "main", testing::remote_page_url("main-app", "/"), std::nullopt},
    };
    const auto refused_at_once = [&](std::size_t index) {
        ASSERT_TRUE(piece_answers[index]) << "answered at once";
        EXPECT_EQ(piece_answers[index]->status, 400);
        EXPECT_EQ(piece_answers[index]->body, gone);
        EXPECT_EQ(piece_bodies[index]->reads(), 0);
    };
    start_pieced(pieced_store_of("a.webm", 3 * piece, token), std::string(piece, 'a'));
    ASSERT_EQ(answers.at(0).status, 204);
    for (const auto& stray : strays) {
        SCOPED_TRACE(stray.label);
        refused_at_once(send_piece(stray.token, "x", stray.window, stray.page, true, stray.length));
    }
    EXPECT_EQ(pieces_opened, 0);

    // The call's own pieces, one at a time: one more while a piece is read is refused.
    const auto second = send_piece(token, std::string(piece, 'b'), "main", std::nullopt, false);
    refused_at_once(send_piece(token, "x"));
    piece_bodies[second]->run();
    expect_piece_answer(second, 204);
    const auto last = send_piece(token, std::string(piece, 'c'));
    ASSERT_TRUE(settle_piece(last));
    ASSERT_EQ(piece_answers[last]->status, 200) << piece_answers[last]->body;
    // The call whose piece came first was never held up by it.
    const auto after = start_pieced(pieced_store_of("b.webm", 2 * piece, later), std::string(piece, 'd'));
    EXPECT_EQ(answers.at(after).status, 204);
    // Nothing takes a piece of a call that was answered.
    refused_at_once(send_piece(token, "x"));

    testing::IpcCaller ipc(shell);
    const Json args = {{"url", "https://" + std::string(deployment::host_main_app) + "/media/a.webm"}, {"ownerId", "owner"}};
    EXPECT_EQ(testing::reply_bytes(ipc.call("main", app_page, "native_media_cache_read", args)),
              std::string(piece, 'a') + std::string(piece, 'b') + std::string(piece, 'c'));
}

TEST_F(LargeStore, APieceLongerThanAPieceEndsItsCallInThatPiecesAnswerAndThePagesNextCallRuns) {
    const std::size_t piece = kIpcBodyPieceBytes;
    const std::string too_long = ipc_body_unreadable_text("one of its pieces is longer than 1 MiB.");
    const struct {
        const char* label;
        std::size_t size;
        std::optional<std::size_t> length;
    } cases[] = {
        {"by the length its request gives", 10, std::size_t{40} << 20},
        {"by reading one byte past a piece", piece + 4096, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string each_token(32, c.length ? '1' : '2');
        start_pieced(pieced_store_of(c.length ? "a.webm" : "b.webm", 3 * piece, each_token), std::string(piece, 'a'));
        const auto info = start(post("native_media_cache_info", app_page, "application/json"), R"({"ownerId":"owner"})");
        const auto long_piece = send_piece(each_token, std::string(c.size, 'b'), "main", std::nullopt, true, c.length);
        piece_bodies[long_piece]->run();
        ASSERT_TRUE(settle_piece(long_piece));
        EXPECT_EQ(piece_answers[long_piece]->status, 400);
        EXPECT_EQ(piece_answers[long_piece]->body, too_long);
        EXPECT_LE(piece_bodies[long_piece]->delivered(), c.length ? 0 : piece + 1);
        ASSERT_TRUE(settle_all());
        EXPECT_EQ(answers.at(info).status, 200) << answers.at(info).body;
    }
    // The call's own piece alike.
    const auto own = start_pieced(pieced_store_of("c.webm", 3 * piece, std::string(32, '3')), std::string(piece + 1, 'a'));
    ASSERT_TRUE(settle_all());
    EXPECT_EQ(answers.at(own).body, too_long);
    EXPECT_TRUE(cache_files().empty());
    EXPECT_EQ(the_bridge()->under_way->bounds.waiting->taken(), 0u);
}

TEST_F(LargeStore, ACallInPiecesWithoutItsLengthOrOfOnePieceIsRefusedBeforeItsBody) {
    const struct {
        const char* label;
        std::optional<std::size_t> length;
        std::string text;
    } cases[] = {
        {"no length", std::nullopt, "The request body could not be read: a body sent in pieces needs its length declared."},
        {"one piece", kIpcBodyPieceBytes,
         "The request body could not be read: a body of one piece is not sent in pieces."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto request = pieced_store_of("a.webm", 0, token);
        if (c.length) request.headers["x-quorvalen-body-length"] = std::to_string(*c.length);
        else request.headers.erase("x-quorvalen-body-length");
        opened = 0;
        const auto call = start(std::move(request), "x");
        ASSERT_TRUE(answers.contains(call));
        EXPECT_EQ(answers.at(call).body, c.text);
        EXPECT_EQ(opened, 0);
    }
}

TEST_F(LargeStore, ABodyWhosePiecesStopEndsAfterTheWaitAndItsPagesLaterCallsRun) {
    start_pieced(pieced_store_of("a.webm", 3 * kIpcBodyPieceBytes, token), std::string(kIpcBodyPieceBytes, 'a'));
    const auto info = start(post("native_media_cache_info", app_page, "application/json"), R"({"ownerId":"owner"})");
    for (int turn = 0; turn < 100; ++turn) shell.run_pending();
    EXPECT_EQ(answers.at(0).status, 204);
    EXPECT_FALSE(answers.contains(info)) << "the later call waits for the store's body";

    pieced_bodies().let_go_stale(PiecedBodyTable::Clock::now());
    for (int turn = 0; turn < 100; ++turn) shell.run_pending();
    EXPECT_FALSE(answers.contains(info)) << "not before the limit";
    pieced_bodies().let_go_stale(PiecedBodyTable::Clock::now() + PiecedBodyTable::kWaitLimit + std::chrono::seconds(1));
    ASSERT_TRUE(settle_all());
    EXPECT_EQ(answers.at(info).status, 200) << answers.at(info).body;
    // The page that stopped sending finds its call gone.
    expect_piece_answer(send_piece(token, "x"), 400, kIpcBodyPieceGoneText);
    EXPECT_TRUE(cache_files().empty());
    EXPECT_EQ(pieced_bodies().waiting_count(), 0u);
}

TEST_F(LargeStore, APiecedBodyEndsWhenItsPageGoesOrItPassesItsLengthAndThePieceInHandCarriesTheRefusal) {
    const std::size_t piece = kIpcBodyPieceBytes;
    const std::string second(32, 'b');
    // The page goes while a piece is being read: that piece is answered with the call's refusal.
    start_pieced(pieced_store_of("a.webm", 3 * piece, token), std::string(piece, 'a'));
    const auto held = send_piece(token, std::string(piece, 'a'), "main", std::nullopt, false);
    pieced_bodies().let_go_of_window("main");
    piece_bodies[held]->run();
    // More than declared: the piece that passes it is refused with the call.
    start_pieced(pieced_store_of("b.webm", piece + 5000, second), std::string(piece, 'b'));
    const auto past = send_piece(second, std::string(6000, 'b'));
    // Refused before its body (over 4 GiB).
    start_pieced(pieced_store_of("c.webm", std::size_t{5} << 30, std::string(32, 'c')), "x");
    ASSERT_TRUE(settle_all());
    ASSERT_TRUE(settle_piece(held));
    expect_piece_answer(held, 400, "The request body could not be read: the page that sent it is no longer shown.");
    expect_piece_answer(past, 400, "The request body could not be read: it is longer than the length it declared.");
    EXPECT_EQ(answers.at(2).body, "Native media file exceeds the 4 GiB safety limit.");
    EXPECT_TRUE(cache_files().empty());
}

TEST_F(LargeStore, StoresSentInPiecesCountTwoPiecesEachAsTheEnginesCopy) {
    the_bridge()->under_way->bounds.waiting = SharedBound::make(5 * kIpcBodyPieceBytes);
    const std::size_t length = std::size_t{64} << 20;
    start(pieced_store_of("a.webm", length, std::string(32, '1')), "a");
    start(pieced_store_of("b.webm", length, std::string(32, '2')), "b");
    start(pieced_store_of("c.webm", length, std::string(32, '3')), "c");
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(answers.at(0).status, 204);
    ASSERT_TRUE(answers.contains(2));
    EXPECT_EQ(answers.at(2).body, kMediaCacheBusyText);
    pieced_bodies().let_go_of_all(kIpcShuttingDownText);
    ASSERT_TRUE(settle_all());
    EXPECT_EQ(the_bridge()->under_way->bounds.waiting->taken(), 0u);
}

}  // namespace
}  // namespace quorvalen
