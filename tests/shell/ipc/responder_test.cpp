#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "shell/invocation.hpp"

namespace quorvalen {
namespace {

TEST(Responder, AnswersExactlyOnceEvenWhenRacedOrDropped) {
    std::vector<Result<InvokeReply>> answers;
    std::mutex mutex;
    auto responder = std::make_shared<Responder>([&](Result<InvokeReply> reply) {
        std::lock_guard lock(mutex);
        answers.push_back(std::move(reply));
    });
    std::vector<std::thread> racers;
    for (int i = 0; i < 8; ++i) racers.emplace_back([&, i] { responder->resolve(Json(i)); });
    for (auto& racer : racers) racer.join();
    responder.reset();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].has_value());

    answers.clear();
    { Responder dropped([&](Result<InvokeReply> reply) { answers.push_back(std::move(reply)); }); }
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].error(), "The command ended without an answer.");
}

}  // namespace
}  // namespace quorvalen
