/*
 * Tests the threading pieces: Responder, StateMap and Runtime. A Responder and its copies share
 * one answer: the first resolve or reject reaches the callback and later ones are ignored, even
 * across threads. A default Responder counts as answered, and a call whose copies are all
 * destroyed unanswered is rejected once with the shell's error object. StateMap keeps the first
 * value per type, and Runtime runs tasks in parallel, survives throwing ones and reports failures
 * to a handler.
 */
#include <atomic>
#include <barrier>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "webshell/invoke.h"
#include "webshell/runtime.h"
#include "webshell/state.h"

namespace webshell {
namespace {

TEST(Responder, ExactlyOneAnswerWinsAcrossThreads) {
  // Two hundred rounds repeat the race so that an ordering bug has many chances to show.
  for (int round = 0; round < 200; ++round) {
    std::atomic<int> answers{0};
    nlohmann::ordered_json seen;
    Responder responder([&](bool, nlohmann::ordered_json value) {
      ++answers;
      seen = std::move(value);
    });
    constexpr int threads = 8;
    // The barrier lets all eight threads call at the same moment, so the answers really contend.
    std::barrier start(threads);
    std::vector<std::jthread> racers;
    for (int i = 0; i < threads; ++i) {
      // Each thread captures its own copy, checking that copies share one answer rather than each
      // answering.
      racers.emplace_back([&, i, copy = responder] {
        start.arrive_and_wait();
        if (i % 2) copy.resolve(i); else copy.reject(nlohmann::ordered_json{{"code", "x"}, {"message", std::to_string(i)}});
      });
    }
    // Clearing the jthreads joins them, so every racer has finished before the count is read.
    racers.clear();
    ASSERT_EQ(answers.load(), 1);
    EXPECT_TRUE(responder.answered());
  }
}

TEST(Responder, DefaultAndLateAnswersAreHarmless) {
  // A default Responder has no callback; it is answered from the start, and its calls do nothing.
  Responder nowhere;
  nowhere.resolve(1);
  nowhere.reject("x");
  EXPECT_TRUE(nowhere.answered());

  int calls = 0;
  bool ok = false;
  Responder r([&](bool resolved, nlohmann::ordered_json) { ++calls; ok = resolved; });
  r.reject("first");
  r.resolve("second");
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(ok);
}

// A call whose every responder copy goes unanswered is rejected once, with the shell's error object.
TEST(Responder, ACallLeftUnansweredIsRejected) {
  std::vector<std::pair<bool, std::string>> answers;
  {
    Responder r([&](bool ok, nlohmann::ordered_json value) { answers.emplace_back(ok, value.dump()); });
    // Both the original and the copy leave scope unanswered, yet only one rejection arrives.
    Responder copy = r;
  }
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].first);
  EXPECT_EQ(answers[0].second, R"({"code":"shell","message":"the command ended without an answer"})");
  {
    Responder r([&](bool ok, nlohmann::ordered_json value) { answers.emplace_back(ok, value.dump()); });
    r.resolve(1);
  }
  EXPECT_EQ(answers.size(), 2u) << "an answered call is not answered again";
}

struct Alpha { int value; };
struct Beta { std::string text; };

TEST(StateMap, OneValuePerTypeFirstStays) {
  StateMap states;
  EXPECT_EQ(states.try_state<Alpha>(), nullptr);
  EXPECT_TRUE(states.manage(std::make_shared<Alpha>(Alpha{1})));
  EXPECT_FALSE(states.manage(std::make_shared<Alpha>(Alpha{2})));
  // A null pointer is refused and does not take Beta's slot, so the next manage of Beta succeeds.
  EXPECT_FALSE(states.manage(std::shared_ptr<Beta>()));
  EXPECT_TRUE(states.manage(std::make_shared<Beta>(Beta{"b"})));
  EXPECT_EQ(states.try_state<Alpha>()->value, 1);
  EXPECT_EQ(states.try_state<Beta>()->text, "b");

  StateMap moved(std::move(states));
  EXPECT_EQ(moved.try_state<Alpha>()->value, 1);
}

TEST(Runtime, RunsTasksInParallelAndSurvivesThrowingTasks) {
  Runtime runtime(4);
  EXPECT_EQ(runtime.thread_count(), 4u);
  // Four tasks that can only finish together prove four run at once.
  std::latch together(4);
  // Five count-downs: the four paired tasks plus the one that throws after counting down.
  std::latch done(5);
  runtime.spawn([&] {
    done.count_down();
    throw std::runtime_error("dropped");
  });
  for (int i = 0; i < 4; ++i) {
    runtime.spawn([&] {
      together.arrive_and_wait();
      done.count_down();
    });
  }
  done.wait();
  // A second executor is independent of the first and of the shared one.
  Runtime second(1);
  std::latch other(1);
  second.spawn([&] { other.count_down(); });
  other.wait();
  // A task's failure reaches its failure handler, with the exception's text or a stand-in.
  std::vector<std::string> failures;
  std::latch reported(2);
  second.spawn([] { throw std::length_error("too long"); },
               [&](std::string_view what) { failures.emplace_back(what); reported.count_down(); });
  // An int is thrown rather than a std::exception, so the handler gets "unknown failure" instead
  // of a what() text.
  second.spawn([] { throw 5; }, [&](std::string_view what) { failures.emplace_back(what); reported.count_down(); });
  reported.wait();
  EXPECT_EQ(failures, (std::vector<std::string>{"too long", "unknown failure"}));
  EXPECT_GE(Runtime::shared().thread_count(), 2u);
  EXPECT_EQ(&Runtime::shared(), &Runtime::shared());
}

}  // namespace
}  // namespace webshell
