/*
 * Drives the game-activity service through start, requests and stop with real threads, mostly
 * against a fake clock, HTTP client and process list. A typical test builds a shell over a
 * temporary folder, starts the service, waits until its three workers are parked on the fake
 * clock, then reads state, asks the detector through its channel, or stops the service and reads
 * what it saved. Stopping comes before reading files, because the stop joins the workers and so
 * nothing can be written afterwards. ObservedStarts wraps the thread starter, so that tests can
 * see the start order, make one start fail, hold a worker back or learn that its body returned.
 * Two tests scan the real /proc instead, beside child processes they start themselves.
 */
#include "game_activity/game_activity_service.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <set>

#include "fakes/fake_clock.hpp"
#include "fakes/fake_http_client.hpp"
#include "fakes/scripted_process_source.hpp"
#include "fakes/wine_sleepers.hpp"
#include "game_activity/worker_texts.hpp"
#include "game_activity/registered_games_files_test_support.hpp"
#include "game_activity/registered_games_texts.hpp"
#include "platform/proc_process_table.hpp"
#include "shell/testing/test_shell.hpp"

namespace quorvalen::game_activity {
namespace {

using quorvalen::testing::TempDir;
using quorvalen::testing::TestShell;
using std::chrono::milliseconds;

// Limits waits in real time, which the fake clock does not govern. Waits end as soon as their
// event comes, so the ten seconds are spent only when a test is about to fail.
constexpr auto kRealBound = std::chrono::seconds(10);

// Leaves start_thread unset, so a test that does not set it gets the service's own way of starting
// threads. Without a second argument the process list is an unscripted one.
GameActivityServiceDeps fake_deps(std::shared_ptr<WaitClock> clock,
                                  std::shared_ptr<quorvalen::testing::ScriptedProcessSource> processes =
                                      std::make_shared<quorvalen::testing::ScriptedProcessSource>()) {
    GameActivityServiceDeps deps;
    deps.http = std::make_shared<quorvalen::testing::FakeHttpClient>();
    deps.processes = std::move(processes);
    deps.clock = std::move(clock);
    return deps;
}

// Sends one request to the running detector and waits for its answer.
GameActivityReply ask(GameActivityState& state, GameActivityRequest request) {
    // The slot stays here while its sender travels with the request. The checks are EXPECT, not
    // ASSERT, because a fatal assertion can only be used in a function that returns void.
    GameActivityReplySlot slot;
    EXPECT_TRUE(state.detector_sender.try_send(DetectorMessage{slot.sender(), std::move(request)}));
    // The wait is bounded, so a detector that has died or hangs gives a failed reply with "no
    // answer" rather than blocking the test run.
    auto reply = slot.wait_for(std::chrono::duration_cast<milliseconds>(kRealBound));
    if (!reply) return fail("no answer");
    return std::move(*reply);
}

std::vector<std::filesystem::path> files_under(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    // The directory iterator throws on a missing folder, so that case is answered first with an
    // empty list. Folders are listed as well as files, so even an empty subfolder counts as
    // something written.
    if (!std::filesystem::exists(folder)) return files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) files.push_back(entry.path());
    return files;
}

// The OS names of this process's threads.
std::multiset<std::string> thread_names() {
    // A multiset keeps duplicates, so a count of 1 proves that exactly one thread bears a name,
    // which a plain set could not show.
    std::multiset<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.insert(name);
    }
    return names;
}

// Starts workers through the real starter and tells when each body has returned.
struct ObservedStarts {
    // Futures are shared so that an end can be waited for more than once and from another thread.
    // A worker whose start was made to fail has no entry here.
    std::map<WorkerThread, std::shared_future<void>> ended;
    std::vector<WorkerThread> order;
    std::map<WorkerThread, std::thread::id> ids;
    // The worker whose start is refused. It is still recorded in order, so its attempt shows as
    // the last entry there.
    std::optional<WorkerThread> failing;
    // Runs before the body of that worker, on its thread.
    std::map<WorkerThread, std::function<void()>> before;

    // The returned function keeps a pointer to this object, so the object must outlive the use of
    // the starter. Tests declare it before the deps and the state.
    WorkerThreadStarter starter() {
        return [this](WorkerThread worker, std::function<void()> body) -> std::optional<std::thread> {
            order.push_back(worker);
            if (failing == worker) return std::nullopt;
            // A promise cannot be copied, while a callable kept in a std::function must be
            // copyable. Holding the promise by shared pointer makes the wrapping lambda copyable.
            auto done = std::make_shared<std::promise<void>>();
            ended[worker] = done->get_future().share();
            // Copied on the starting thread, so the worker never touches the map. Indexing adds an
            // empty function for a worker without a hook, which is why it is tested before the
            // call.
            auto first = before[worker];
            auto thread = start_worker_thread(worker, [body = std::move(body), done, first]() mutable {
                if (first) first();
                body();
                // Destroys everything the body captured before the end is announced. Whoever sees
                // the future ready can then rely on those captures being gone, not just on the
                // body having returned.
                body = nullptr;
                done->set_value();
            });
            // The id is noted before the thread object is moved away to the caller, so a test can
            // later tell which worker sits in which slot.
            if (thread) ids[worker] = thread->get_id();
            return thread;
        };
    }

    // Throws std::out_of_range for a worker that was never started, since at() does not add
    // entries. A worker still running after the bound gives false.
    bool has_ended(WorkerThread worker) { return ended.at(worker).wait_for(kRealBound) == std::future_status::ready; }
};

TEST(GameActivityServiceStart, StartsThreeNamedWorkersHeldInTheOrderDetectorPublisherCatalog) {
    TempDir dir;
    TestShell app(dir.path());
    auto clock = std::make_shared<quorvalen::testing::FakeClock>();
    ObservedStarts starts;
    auto deps = fake_deps(clock);
    deps.start_thread = starts.starter();
    auto state = start_game_activity_service(app, std::move(deps));
    ASSERT_TRUE(state) << state.error();
    ASSERT_TRUE(clock->await_parked(3));  // each has named itself and waits

    // The start order differs from the order held in the state: the publisher starts first but is
    // held second, behind the detector. Comparing thread ids ties each slot to its worker.
    EXPECT_EQ(starts.order, (std::vector{WorkerThread::Publisher, WorkerThread::Detector, WorkerThread::Catalog}));
    ASSERT_EQ((*state)->workers.size(), 3u);
    EXPECT_EQ((*state)->workers[0].get_id(), starts.ids[WorkerThread::Detector]);
    EXPECT_EQ((*state)->workers[1].get_id(), starts.ids[WorkerThread::Publisher]);
    EXPECT_EQ((*state)->workers[2].get_id(), starts.ids[WorkerThread::Catalog]);
    const auto names = thread_names();
    for (const auto* name : {"ga-publisher", "ga-detector", "ga-catalog"}) EXPECT_EQ(names.count(name), 1u) << name;
    EXPECT_FALSE((*state)->stop_flag->raised);
    EXPECT_EQ((*state)->running_watch->value, 0u);
    EXPECT_EQ((*state)->session_generation->value, 0u);
    EXPECT_TRUE((*state)->publisher_sender);

    stop_game_activity_service(**state);
    EXPECT_TRUE((*state)->workers.empty());
    for (auto worker : {WorkerThread::Publisher, WorkerThread::Detector, WorkerThread::Catalog}) {
        EXPECT_TRUE(starts.has_ended(worker));
    }
}

TEST(GameActivityServiceStart, WithoutFilesDetectionIsOnWithTheBuiltInCatalogAndNothingIsWritten) {
    TempDir dir;
    TestShell app(dir.path());
    auto clock = std::make_shared<quorvalen::testing::FakeClock>();
    auto state = start_game_activity_service(app, fake_deps(clock));
    ASSERT_TRUE(state) << state.error();
    // Asking only once all three workers are parked puts the catalog worker past its start-up
    // download, so the error expected in the snapshot is already there.
    ASSERT_TRUE(clock->await_parked(3));
    const auto snapshot = ask(**state, GameActivityRequest{GameActivityRequest::Snapshot{}});
    ASSERT_TRUE(snapshot) << snapshot.error();
    EXPECT_EQ((*snapshot)["detectionEnabled"], true);
    EXPECT_EQ((*snapshot)["catalogStatus"]["source"], "bundled");
    EXPECT_EQ((*snapshot)["registeredGames"], nlohmann::json::array());
    EXPECT_EQ((*snapshot)["warning"], nullptr);
    // The start-up download failed: the catalog keeps the built-in one and says why.
    EXPECT_EQ((*snapshot)["catalogStatus"]["error"], kCatalogSyncFailedText);
    // The folder is listed after the stop, when no worker is left that could still write into it.
    stop_game_activity_service(**state);
    EXPECT_EQ(files_under(dir.path() / "config"), std::vector<std::filesystem::path>{});
}

TEST(GameActivityServiceStart, AnInvalidFileStartsWithItsSentenceAndDetectionOff) {
    TempDir dir;
    TestShell app(dir.path());
    std::filesystem::create_directories(dir.path() / "config");
    // Must be in place before the start, which reads the settings and keeps the resulting error.
    std::ofstream(dir.path() / "config" / kRegisteredGamesFileName) << "{not json";
    auto state = start_game_activity_service(app, fake_deps(std::make_shared<quorvalen::testing::FakeClock>()));
    ASSERT_TRUE(state) << state.error();
    // Every scan fails with the start error, so the requests that scan answer it.
    const auto scanned = ask(**state, GameActivityRequest{GameActivityRequest::Snapshot{}});
    ASSERT_FALSE(scanned);
    EXPECT_EQ(scanned.error(), kInvalidSettingsText);
    // Turning the running watch off answers with a snapshot but does not scan, so it still
    // succeeds here and lets the test read the warning.
    const auto snapshot = ask(**state, GameActivityRequest{GameActivityRequest::SetRunningWatch{false, 0}});
    ASSERT_TRUE(snapshot) << snapshot.error();
    EXPECT_EQ((*snapshot)["detectionEnabled"], false);
    EXPECT_EQ((*snapshot)["warning"], kInvalidSettingsText);
}

TEST(GameActivityServiceStart, TheFirstScanRegistersARunningCatalogGame) {
    TempDir dir;
    TestShell app(dir.path());
    auto clock = std::make_shared<quorvalen::testing::FakeClock>();
    auto processes = std::make_shared<quorvalen::testing::ScriptedProcessSource>();
    processes->set_listing({quorvalen::testing::scripted_process(
        "/home/u/games/Counter-Strike Global Offensive/game/bin/win64/cs2.exe", 4242)});
    auto state = start_game_activity_service(app, fake_deps(clock, processes));
    ASSERT_TRUE(state) << state.error();
    // A parked detector has finished its first pass, so the stop that follows cannot cut off the
    // scan under test.
    ASSERT_TRUE(clock->await_parked(3));
    stop_game_activity_service(**state);
    const auto saved = testing::saved_registered_games(dir.path());
    ASSERT_TRUE(saved.is_object());
    ASSERT_EQ(saved["games"].size(), 1u);
    EXPECT_EQ(saved["games"][0]["catalogId"], "counter-strike-2");
    // The stop ends the workers but leaves the running list as the last scan left it, so the entry
    // for process 4242 can still be read.
    std::lock_guard lock((*state)->running_games->mutex);
    ASSERT_EQ((*state)->running_games->entries.size(), 1u);
    EXPECT_EQ((*state)->running_games->entries[0].processId, 4242u);
}

// A copy of sleep(1) under a path of the built-in catalog, ended with the test (killed with it too).
class RunningCopy {
public:
    // Returns once the child runs the copy: the exec closes the pipe's end that the child held.
    explicit RunningCopy(const std::filesystem::path& image) {
        std::filesystem::create_directories(image.parent_path());
        std::filesystem::copy_file("/bin/sleep", image);
        int exec_done[2];
        // Close-on-exec makes a successful exec drop the child's write end, and a failed one drops
        // it through _exit. If the pipe cannot be made, pid_ stays -1 and the caller's check on
        // pid() fails.
        if (::pipe2(exec_done, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // Runs in the child only. The copy sleeps for 60 seconds at most, and if exec fails
            // the child leaves by _exit, which skips the exit handlers and stream flushes
            // inherited from the test process.
            const std::string path = image.string();
            ::execl(path.c_str(), path.c_str(), "60", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(exec_done[1]);
        // No byte is ever sent: read returns 0 once no write end is open, and only an interrupted
        // call is repeated. The parent has to close its own write end first, or that end of file
        // would never come.
        char byte;
        while (::read(exec_done[0], &byte, 1) < 0 && errno == EINTR) {
        }
        ::close(exec_done[0]);
    }
    // The guard matters because kill() with -1 signals every process the user may signal, and with
    // 0 the whole process group. Waiting after the kill reaps the child, so no zombie stays in the
    // process table.
    ~RunningCopy() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

TEST(GameActivityServiceStart, TheFirstScanOfTheLiveProcessTableRegistersARunningCatalogGame) {
    TempDir dir;
    const auto image = dir.path() / "games" / "Counter-Strike Global Offensive" / "game" / "bin" / "win64" / "cs2.exe";
    // Started before the service so that the first scan can find it, and declared after the folder
    // so that the process is gone before the folder is.
    RunningCopy game(image);
    ASSERT_GT(game.pid(), 0);

    TestShell app(dir.path());
    auto clock = std::make_shared<quorvalen::testing::FakeClock>();
    auto deps = fake_deps(clock);
    deps.processes = live_process_source();
    auto state = start_game_activity_service(app, std::move(deps));
    ASSERT_TRUE(state) << state.error();
    ASSERT_TRUE(clock->await_parked(3));
    stop_game_activity_service(**state);

    const auto saved = testing::saved_registered_games(dir.path());
    ASSERT_TRUE(saved.is_object());
    // Other tests may run catalog games on this machine at the same time: only ours is looked for.
    const auto path = std::filesystem::canonical(image).string();
    // Paths are compared as strings, so the test resolves symbolic links in its own path first; a
    // linked temporary folder would otherwise never match.
    const auto ours = std::ranges::find_if(saved["games"], [&](const auto& entry) { return entry["executablePath"] == path; });
    ASSERT_NE(ours, saved["games"].end()) << saved.dump();
    EXPECT_EQ((*ours)["catalogId"], "counter-strike-2");
}

// A clock that stands still and takes 5 ms to tell the time, which a pass reads before each
// look-up: passes are slow, and never out of time. It counts its readings.
class SlowStillClock final : public WaitClock {
public:
    // Returns the same instant whatever has passed, so a time limit measured with it never runs
    // out. The real sleep is what makes a pass slow.
    SteadyTime now() const override {
        std::this_thread::sleep_for(milliseconds(5));
        ++readings_;
        return SteadyTime{};
    }
    // Ignores the deadline, which a clock that stands still would never reach. Only a notification
    // wakes the waiter.
    void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, SteadyTime) override {
        wake.wait(lock);
    }
    void notify_all(std::condition_variable& wake) override { wake.notify_all(); }
    void sleep_for(milliseconds duration) override { std::this_thread::sleep_for(duration); }

    std::size_t readings() const { return readings_.load(); }

private:
    // Atomic because the scanning thread counts while the test thread polls, and mutable because
    // now() is const.
    mutable std::atomic<std::size_t> readings_{0};
};

// Beside processes under Wine's name whose command lines spend every look-up they get, a pass over
// the live process table lasts seconds here; the stop ends it between two look-ups, not after it.
TEST(GameActivityServiceStop, TheStopEndsAPassOverTheLiveProcessTableWithinALookUp) {
    TempDir dir;
    const quorvalen::testing::WinePrefix prefix(dir.path());
    quorvalen::testing::WinePrefix::fill(prefix.drive_c / "crowd", 2000, 8);
    std::vector<std::unique_ptr<quorvalen::testing::WineSleeper>> spenders;
    // Each spender has to be running before the service starts, so that the first pass meets all
    // four. With 4 x 256 = 1024 look-ups at 5 ms or more each, that pass would take over five
    // seconds.
    for (int i = 0; i < 4; ++i) {
        spenders.push_back(std::make_unique<quorvalen::testing::WineSleeper>("C:\\crowd\\X", prefix.environment()));
        ASSERT_GT(spenders.back()->pid(), 0);
    }
    auto slow = std::make_shared<SlowStillClock>();
    TestShell app(dir.path());
    // The service itself runs on the fake clock and only the process table gets the slow one, so
    // the readings counted are the table's alone.
    auto deps = fake_deps(std::make_shared<quorvalen::testing::FakeClock>());
    deps.processes = std::make_shared<ProcProcessTable>(
        ProcProcessTable::Settings{.proc_root = "/proc",
                                   .own_process_id = static_cast<std::uint32_t>(::getpid()),
                                   .boot_creation_time = kUnixEpochCreationTime,
                                   .clock = slow});
    auto state = start_game_activity_service(app, std::move(deps));
    ASSERT_TRUE(state) << state.error();
    // The first pass is well into the look-ups of the first turns, 4 x 256 of them.
    const auto deadline = std::chrono::steady_clock::now() + kRealBound;
    // Forty readings mean at least 200 ms spent inside the pass. The loop gives up at the real
    // deadline, and the assertion after it then reports that the pass never got going.
    while (slow->readings() < 40 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(10));
    }
    ASSERT_GE(slow->readings(), 40u);

    // Stopping joins the detector, so the second reading is final. The count only grows, so the
    // unsigned difference cannot wrap.
    const auto before = slow->readings();
    stop_game_activity_service(**state);
    // A few readings may fall between the count and the stop on a loaded machine; without the stop
    // seen, a pass would go on for hundreds.
    EXPECT_LE(slow->readings() - before, 20u) << "look-ups went on after the stop";
}

TEST(GameActivityServiceStart, ANameLongerThanLinuxAllowsStaysInLogsOnly) {
    for (auto worker : {WorkerThread::Publisher, WorkerThread::Detector, WorkerThread::Catalog}) {
        // Linux keeps 16 bytes for a thread name including the closing zero, which leaves 15.
        // "game-activity-detector" has 22 characters, so the system gets a shorter name and the
        // full one goes to the log.
        const auto name = worker_thread_name(worker);
        EXPECT_TRUE(name.full.starts_with("game-activity-"));
        EXPECT_LE(name.os.size(), 15u);
    }
}

TEST(GameActivityServiceStart, FailsWithoutASettingsFolder) {
    TempDir dir;
    TestShell app(dir.path());
    app.paths_.unresolvable = true;
    ObservedStarts starts;
    auto deps = fake_deps(std::make_shared<quorvalen::testing::FakeClock>());
    deps.start_thread = starts.starter();
    const auto state = start_game_activity_service(app, std::move(deps));
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error(), kStorageUnavailableText);
    // The folder is checked before any thread is started, so this failure leaves no worker to wind
    // up.
    EXPECT_TRUE(starts.order.empty());
}

TEST(GameActivityServiceStart, AWorkerThatCannotStartFailsTheStartAndTheEarlierOnesEndByThemselves) {
    struct Case {
        WorkerThread failing;
        const char* text;
        std::vector<WorkerThread> earlier;
    };
    const Case cases[] = {
        {WorkerThread::Publisher, kPublisherStartText, {}},
        {WorkerThread::Detector, kDetectorStartText, {WorkerThread::Publisher}},
        {WorkerThread::Catalog, kCatalogWorkerStartText, {WorkerThread::Publisher, WorkerThread::Detector}},
    };
    // The start order is publisher, detector, catalog, so each case lists the workers already
    // running when the failing one is reached. With the catalog refused, both others must end.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        TempDir dir;
        TestShell app(dir.path());
        ObservedStarts starts;
        starts.failing = c.failing;
        auto deps = fake_deps(std::make_shared<quorvalen::testing::FakeClock>());
        deps.start_thread = starts.starter();
        const auto state = start_game_activity_service(app, std::move(deps));
        ASSERT_FALSE(state);
        EXPECT_EQ(state.error(), c.text);
        // No flag was raised: they end because every sender they wait on is gone.
        for (auto worker : c.earlier) EXPECT_TRUE(starts.has_ended(worker));
        // Nothing is tried after the refused worker: with the detector failing, the order is
        // publisher, detector and no catalog.
        EXPECT_EQ(starts.order.back(), c.failing);
    }
}

TEST(GameActivityServiceStop, APublisherWhoseStopWasDroppedOnAFullChannelStillEnds) {
    TempDir dir;
    TestShell app(dir.path());
    ObservedStarts starts;
    // The publisher takes nothing from its channel until the detector has ended in the stop.
    std::promise<void> detector_done;
    // Shared because the hook that holds it must be copyable to fit in a std::function.
    auto gate = detector_done.get_future().share();
    starts.before[WorkerThread::Publisher] = [gate] { gate.wait(); };
    auto deps = fake_deps(std::make_shared<quorvalen::testing::FakeClock>());
    deps.start_thread = starts.starter();
    auto state = start_game_activity_service(app, std::move(deps));
    ASSERT_TRUE(state) << state.error();
    // Opens the gate from a thread of its own, since the test thread is busy inside the stop when
    // the detector ends.
    auto opener = std::async(std::launch::async, [&] {
        starts.ended.at(WorkerThread::Detector).wait();
        detector_done.set_value();
    });

    // With the publisher held at the gate nothing is taken out, so these messages fill the channel
    // to its capacity.
    for (std::size_t i = 0; i < kPublisherChannelCapacity; ++i) {
        ASSERT_TRUE((*state)->publisher_sender->try_send(PublisherMessage{PublisherMessage::PublishNow{}}));
    }
    // The refusal as Full proves that there is no room for a stop message either, so the publisher
    // has to learn of the stop in another way.
    auto refused = (*state)->publisher_sender->try_send(PublisherMessage{PublisherMessage::PublishNow{}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().reason, SendError::Full);

    stop_game_activity_service(**state);
    EXPECT_TRUE(starts.has_ended(WorkerThread::Publisher));
    EXPECT_TRUE((*state)->workers.empty());
}

TEST(GameActivityServiceStop, ASecondStopOnlyMovesTheWatchOnAgain) {
    TempDir dir;
    TestShell app(dir.path());
    auto state = start_game_activity_service(app, fake_deps(std::make_shared<quorvalen::testing::FakeClock>()));
    ASSERT_TRUE(state) << state.error();
    (*state)->running_watch->value = 4 | kRunningWatchBit;  // generation 4, watched

    stop_game_activity_service(**state);
    // The generation was set to 4 with the watch bit on. The first stop leaves 6 and the second 8,
    // so a repeated stop still moves the value by two, while the flags stay raised and no worker
    // is left to join.
    EXPECT_EQ((*state)->running_watch->value, 6u);
    EXPECT_TRUE((*state)->stop_flag->raised);
    EXPECT_TRUE((*state)->cancel_flag->raised());
    stop_game_activity_service(**state);
    EXPECT_EQ((*state)->running_watch->value, 8u);
    EXPECT_TRUE((*state)->workers.empty());
}

TEST(GameActivityServiceStop, JoinsAWorkerThatThrewAndItsChannelReadsClosed) {
    TempDir dir;
    TestShell app(dir.path());
    auto deps = fake_deps(std::make_shared<quorvalen::testing::FakeClock>());
    deps.start_thread = [](WorkerThread worker, std::function<void()> body) {
        if (worker != WorkerThread::Detector) return start_worker_thread(worker, std::move(body));
        // The body is held but never run. What it captured goes away with this lambda, and the
        // send at the end of the test then finds the channel Closed.
        return start_worker_thread(worker, [body = std::move(body)] { throw std::runtime_error("scan table broke"); });
    };
    ::testing::internal::CaptureStderr();
    auto state = start_game_activity_service(app, std::move(deps));
    ASSERT_TRUE(state) << state.error();
    // The thread may throw at any moment after the start, so stderr is captured from before it
    // until after the join. By then the line has been written, and the exact comparison also rules
    // out other output.
    stop_game_activity_service(**state);
    const auto log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "quorvalen: the thread game-activity-detector ended on an error: scan table broke\n");
    EXPECT_TRUE((*state)->workers.empty());

    GameActivityReplySlot slot;
    auto sent = (*state)->detector_sender.try_send(DetectorMessage{slot.sender(), {}});
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().reason, SendError::Closed);
}

TEST(GameActivityServiceStop, EndsEveryWorkerOnTheRealClock) {
    TempDir dir;
    TestShell app(dir.path());
    // Clock, process source and thread starter are left unset, so the service supplies its own.
    // Only HTTP stays fake, which keeps the test off the network.
    GameActivityServiceDeps deps;
    deps.http = std::make_shared<quorvalen::testing::FakeHttpClient>();
    auto state = start_game_activity_service(app, std::move(deps));
    ASSERT_TRUE(state) << state.error();
    // Stopping on another thread lets the test hold it to a time limit: a worker that slept out a
    // long real wait would show as a timeout.
    auto stop = std::async(std::launch::async, [&] { stop_game_activity_service(**state); });
    ASSERT_EQ(stop.wait_for(kRealBound), std::future_status::ready);
    EXPECT_TRUE((*state)->workers.empty());
}

TEST(GameActivityServiceStop, AStateDroppedWhileRunningStopsItsWorkers) {
    TempDir dir;
    TestShell app(dir.path());
    ObservedStarts starts;
    auto deps = fake_deps(std::make_shared<quorvalen::testing::FakeClock>());
    deps.start_thread = starts.starter();
    auto state = start_game_activity_service(app, std::move(deps));
    ASSERT_TRUE(state) << state.error();
    // Destroys the state without calling stop, so its destruction has to end the workers. The
    // futures live in starts, which outlasts the state and can still be asked.
    state->reset();
    for (auto worker : {WorkerThread::Publisher, WorkerThread::Detector, WorkerThread::Catalog}) {
        EXPECT_TRUE(starts.has_ended(worker));
    }
}

}  // namespace
}  // namespace quorvalen::game_activity
