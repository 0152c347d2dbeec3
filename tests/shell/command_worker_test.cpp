// Commands on a worker of their own: one at a time in call order off the calling thread, a full
// queue refused at once, and a stop that never waits past its bound on a command.
#include "shell/command_worker.hpp"

#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvalen {
namespace {

using namespace std::chrono_literals;

constexpr const char* kBusy = "Busy. Try again shortly.";
constexpr const char* kShuttingDown = "The application is shutting down.";

// A call whose answers (every one, so a second would show) arrive on a future.
struct Call {
    Invocation invocation;
    std::shared_ptr<std::promise<Result<InvokeReply>>> answer = std::make_shared<std::promise<Result<InvokeReply>>>();
    std::shared_ptr<std::atomic<int>> answers = std::make_shared<std::atomic<int>>(0);
    std::future<Result<InvokeReply>> future = answer->get_future();

    explicit Call(std::string command) {
        invocation.command = std::move(command);
        invocation.responder = std::make_shared<Responder>([answer = answer, answers = answers](Result<InvokeReply> r) {
            if (answers->fetch_add(1) == 0) answer->set_value(std::move(r));
        });
    }
};

// What a call was answered: its JSON, or "refused: " and the text.
std::string said(const Result<InvokeReply>& reply) {
    if (!reply) return "refused: " + reply.error();
    return std::get<Json>(*reply).dump();
}

// A body that answers with its command's name once `release` opens, and says when it began.
CommandWorker::Body held_until(std::latch& release, std::latch* began = nullptr) {
    return [&release, began](Invocation& invocation, const CancelFlag&) {
        if (began != nullptr) began->count_down();
        release.wait();
        invocation.responder->resolve(Json(invocation.command));
    };
}

TEST(CommandWorker, RunsCallsOneAtATimeInCallOrderOffTheCallingThread) {
    CommandWorker worker("test-worker", 64, kBusy);
    std::mutex mutex;
    std::vector<std::string> order;
    int running = 0;
    bool overlapped = false;
    bool on_caller = false;
    const auto caller = std::this_thread::get_id();
    std::vector<Call> calls;
    for (int i = 0; i < 20; ++i) calls.emplace_back("call " + std::to_string(i));
    for (auto& call : calls) {
        worker.submit(call.invocation, [&](Invocation& invocation, const CancelFlag&) {
            {
                std::lock_guard lock(mutex);
                overlapped = overlapped || ++running > 1;
                on_caller = on_caller || std::this_thread::get_id() == caller;
                order.push_back(invocation.command);
            }
            std::this_thread::yield();
            {
                std::lock_guard lock(mutex);
                --running;
            }
            invocation.responder->resolve(Json(invocation.command));
        });
    }
    std::vector<std::string> expected;
    for (int i = 0; i < 20; ++i) expected.push_back("call " + std::to_string(i));
    for (int i = 0; i < 20; ++i) EXPECT_EQ(said(calls[i].future.get()), Json(expected[i]).dump());
    EXPECT_EQ(order, expected);
    EXPECT_FALSE(overlapped);
    EXPECT_FALSE(on_caller);
}

TEST(CommandWorker, AFullQueueRefusesTheNextCallAtOnce) {
    CommandWorker worker("test-worker", 2, kBusy);
    std::latch began(1), release(1);
    Call running("running"), first("first"), second("second"), third("third");
    worker.submit(running.invocation, held_until(release, &began));
    began.wait();
    worker.submit(first.invocation, held_until(release));
    worker.submit(second.invocation, held_until(release));
    worker.submit(third.invocation, held_until(release));
    EXPECT_EQ(said(third.future.get()), std::string("refused: ") + kBusy);
    release.count_down();
    EXPECT_EQ(said(running.future.get()), "\"running\"");
    EXPECT_EQ(said(first.future.get()), "\"first\"");
    EXPECT_EQ(said(second.future.get()), "\"second\"");
}

TEST(CommandWorker, StopRefusesWaitingCallsAndLetsTheRunningOneAnswerWithinItsBound) {
    CommandWorker worker("test-worker", 8, kBusy);
    std::latch began(1);
    Call running("running"), waiting("waiting");
    // Ends as soon as it sees the stop flag.
    worker.submit(running.invocation, [&](Invocation& invocation, const CancelFlag& stop) {
        began.count_down();
        while (!stop.raised()) std::this_thread::yield();
        invocation.responder->reject("stopped");
    });
    worker.submit(waiting.invocation, [](Invocation& invocation, const CancelFlag&) { invocation.responder->resolve(1); });
    began.wait();
    EXPECT_TRUE(worker.stop(10s));
    EXPECT_EQ(said(running.future.get()), "refused: stopped");
    EXPECT_EQ(said(waiting.future.get()), std::string("refused: ") + kShuttingDown);

    Call late("late");
    worker.submit(late.invocation, [](Invocation& invocation, const CancelFlag&) { invocation.responder->resolve(1); });
    EXPECT_EQ(said(late.future.get()), std::string("refused: ") + kShuttingDown);
    EXPECT_FALSE(worker.stop(10s));  // once only
}

TEST(CommandWorker, ACommandThatOutlastsTheBoundIsLeftBehindAndAnswersNoOne) {
    std::latch began(1), release(1);
    std::promise<void> ended;
    Call stuck("stuck");
    {
        CommandWorker worker("test-worker", 8, kBusy);
        // Deaf to the stop flag, as a read from a disk that hangs would be.
        worker.submit(stuck.invocation, [&](Invocation& invocation, const CancelFlag&) {
            began.count_down();
            release.wait();
            invocation.responder->resolve(Json("too late"));
            ended.set_value();
        });
        began.wait();
        EXPECT_FALSE(worker.stop(20ms));
        // The call is refused now, not when the command ends.
        EXPECT_EQ(said(stuck.future.get()), std::string("refused: ") + kShuttingDown);
    }
    // The worker is gone; its thread ends on its own and its answer reaches no one.
    release.count_down();
    ended.get_future().wait();
    EXPECT_EQ(stuck.answers->load(), 1);
}

}  // namespace
}  // namespace quorvalen
