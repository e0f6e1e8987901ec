/*
 * Tests for a worker pool whose submit returns a future per task. They check that each result
 * stays tied to its own future whatever order tasks finish in, that a task's exception reaches its
 * future without stopping the worker, and that two workers run at once. They also check that
 * destruction runs every queued task and that a size of zero picks one worker per core.
 */
#include "sdf/infrastructure/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <vector>

namespace sdf::infrastructure {
namespace {

TEST(WorkerPool, ResultsComeBackInSubmissionOrderWhateverOrderTasksFinishIn) {
  WorkerPool pool(2);
  std::vector<std::future<int>> results;
  for (int i = 0; i < 20; ++i) {
    results.push_back(pool.submit([i] {
      // Task 0 sleeps 4000 µs and task 19 sleeps 200 µs.
      std::this_thread::sleep_for(std::chrono::microseconds((20 - i) * 200));  // early tasks finish last
      return i * i;
    }));
  }
  for (int i = 0; i < 20; ++i) EXPECT_EQ(results[i].get(), i * i);
}

TEST(WorkerPool, ATaskExceptionReachesItsFutureAndTheWorkersGoOn) {
  WorkerPool pool(1);
  auto failing = pool.submit([]() -> int { throw std::runtime_error("page 7 unreadable"); });
  // With one worker this runs only after the throwing task, so its value shows the worker
  // survived.
  auto next = pool.submit([] { return 5; });
  EXPECT_THROW(
      try { failing.get(); } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "page 7 unreadable");
        // Rethrowing lets EXPECT_THROW check the type after the message is checked.
        throw;
      },
      std::runtime_error);
  EXPECT_EQ(next.get(), 5);
}

// Two tasks that each wait for the other finish only when two workers run at once.
TEST(WorkerPool, TwoWorkersRunTwoTasksAtOnce) {
  WorkerPool pool(2);
  EXPECT_EQ(pool.size(), 2u);
  std::promise<void> first_started, second_started;
  auto first = pool.submit([&] {
    first_started.set_value();
    // The ten-second limit turns a deadlock into a false result instead of a hung test.
    return second_started.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  });
  auto second = pool.submit([&] {
    second_started.set_value();
    return first_started.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  });
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
}

TEST(WorkerPool, DestructionRunsEveryTaskAlreadySubmitted) {
  std::atomic<int> ran{0};
  {
    WorkerPool pool(1);
    // Most of these tasks are still queued when the scope ends, so the count shows the destructor
    // drains the queue.
    for (int i = 0; i < 50; ++i) pool.submit([&] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 50);
}

TEST(WorkerPool, ZeroThreadsMeansOnePerCore) {
  WorkerPool pool(0);
  EXPECT_EQ(pool.size(), WorkerPool::core_count());
  EXPECT_GE(pool.size(), 1u);
}

}  // namespace
}  // namespace sdf::infrastructure
