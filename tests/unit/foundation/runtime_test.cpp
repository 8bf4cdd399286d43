// The runtime's blocking workers and the locks that refuse further use after
// a holder ended abnormally.

#include "foundation/runtime.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "foundation/locks.hpp"
#include "support/run_task.hpp"

namespace korvel {
namespace {

using testing_support::run;

TEST(Runtime, BlockingJobsRunOffTheTaskThreadAndResumeOnIt) {
  Runtime runtime(1, 2);
  auto ids = run(runtime, [&]() -> Task<std::array<std::thread::id, 3>> {
    auto before = std::this_thread::get_id();
    auto job = [] { return std::this_thread::get_id(); };
    auto worker = co_await runtime.blocking(job);
    co_return std::array{before, worker, std::this_thread::get_id()};
  }());
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_EQ(ids[0], ids[2]);  // one task thread: the task came back to it
}

TEST(Runtime, AJobThatThrowsEndsOnlyItsTask) {
  Runtime runtime(1, 1);
  auto outcome = run(runtime, [&]() -> Task<std::string> {
    try {
      auto job = []() -> int { throw std::runtime_error("job failed"); };
      co_await runtime.blocking(job);
    } catch (const std::runtime_error& e) {
      co_return e.what();
    }
    co_return "no exception";
  }());
  EXPECT_EQ(outcome, "job failed");
  EXPECT_EQ(run(runtime,
                [&]() -> Task<int> {
                  auto job = [] { return 7; };
                  co_return co_await runtime.blocking(job);
                }()),
            7);
}

TEST(Runtime, AJobKeepsWhatItCapturedIntact) {
  // A capturing job whose captures own heap memory: run under
  // AddressSanitizer this catches a job destroyed twice.
  Runtime runtime(2, 2);
  for (int i = 0; i < 20; ++i) {
    auto size = run(runtime, [&]() -> Task<size_t> {
      std::string big(200, 'x');
      auto job = [big] { return big + "!"; };
      co_return (co_await runtime.blocking(job)).size();
    }());
    EXPECT_EQ(size, 201u);
  }
}

TEST(PoisonMutex, UnwindingPastAHolderMakesTheLockUnusableForGood) {
  PoisonMutex<int> lock(1);
  {
    auto guard = lock.lock();
    ASSERT_TRUE(guard);
    **guard = 2;
  }
  EXPECT_FALSE(lock.unusable());
  try {
    auto guard = lock.lock();
    **guard = 3;
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(lock.unusable());
  EXPECT_FALSE(lock.lock());
  EXPECT_FALSE(lock.lock());
}

TEST(PoisonMutex, AGuardTakenDuringUnwindingOfAnotherExceptionStaysClean) {
  PoisonMutex<> lock;
  struct Cleanup {
    PoisonMutex<>& lock;
    ~Cleanup() {
      auto guard = lock.lock();  // taken and released while an exception is in flight
    }
  };
  try {
    Cleanup cleanup{lock};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(lock.unusable());
}

}  // namespace
}  // namespace korvel
