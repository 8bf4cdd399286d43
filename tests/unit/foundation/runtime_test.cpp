// The runtime's blocking workers and the locks that refuse further use after
// a holder ended abnormally.

#include "foundation/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/locks.hpp"
#include "support/run_task.hpp"

namespace korvel {
namespace {

using testing_support::run;

TEST(Runtime, BlockingJobsRunOffTheTaskThreadAndTheTaskGoesOnWhereTheJobRan) {
  Runtime runtime(1, 2);
  auto ids = run(runtime, [&]() -> Task<std::array<std::thread::id, 4>> {
    auto before = std::this_thread::get_id();
    auto job = [] { return std::this_thread::get_id(); };
    auto worker = co_await runtime.blocking(job);
    auto after = std::this_thread::get_id();
    // Anything the task awaits next brings it back to the task pool.
    co_await Runtime::sleep_until(std::chrono::steady_clock::now());
    co_return std::array{before, worker, after, std::this_thread::get_id()};
  }());
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_EQ(ids[1], ids[2]);  // no task thread woken just to go on
  EXPECT_EQ(ids[0], ids[3]);  // one task thread: the task came back to it
}

TEST(Runtime, ATaskStartedOnABlockingWorkerRunsItsJobsWhereItStands) {
  Runtime runtime(1, 2);
  std::promise<std::array<std::thread::id, 3>> ids;
  auto task_thread = run(runtime, []() -> Task<std::thread::id> { co_return std::this_thread::get_id(); }());
  runtime.spawn_on_blocking_worker(
      [](Runtime& runtime, std::promise<std::array<std::thread::id, 3>>& ids) -> Task<void> {
        auto before = std::this_thread::get_id();
        auto job = [] { return std::this_thread::get_id(); };
        auto worker = co_await runtime.blocking(job);
        auto failing = []() -> int { throw std::runtime_error("job failed"); };
        try {
          co_await runtime.blocking(failing);
        } catch (const std::runtime_error&) {
          ids.set_value({before, worker, std::this_thread::get_id()});
        }
      }(runtime, ids));
  auto seen = ids.get_future().get();
  EXPECT_NE(seen[0], task_thread);
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(seen[0], seen[2]);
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

// Counts the lives of the objects a job captures. A copy or a move is a new
// life; a destructor that finds its object already ended counts a second
// death, which g++ 12 causes when it destroys a temporary of a co_await
// expression twice.
struct Census {
  std::atomic<int> born{0};
  std::atomic<int> died{0};
  std::atomic<int> died_again{0};
};

class Tracked {
 public:
  explicit Tracked(Census& census) : census_(&census) { ++census_->born; }
  Tracked(const Tracked& other) : census_(other.census_) { ++census_->born; }
  Tracked(Tracked&& other) noexcept : census_(other.census_) { ++census_->born; }
  Tracked& operator=(const Tracked&) = delete;
  ~Tracked() {
    if (state_ != alive) {
      ++census_->died_again;
      return;
    }
    state_ = ended;
    ++census_->died;
  }

 private:
  static constexpr std::uint32_t alive = 0x11fe11fe;
  static constexpr std::uint32_t ended = 0xdeadbeef;
  Census* census_;
  volatile std::uint32_t state_ = alive;
};

// A job that captures a Tracked and, `on_heap`, members that own heap memory.
// The string is const, so moving the job copies it: a job destroyed twice,
// moved from or not, then frees that memory twice, which AddressSanitizer
// reports. The job with only a Tracked shows a second destruction in the
// census, so a build without AddressSanitizer fails cleanly before the heap
// variant crashes it.
template <bool on_heap>
auto tracked_job(Census& census) {
  if constexpr (on_heap) {
    const std::string text(200, 'x');
    std::vector<int> numbers(64, 1);
    auto owned = std::make_unique<std::string>(100, 'y');
    return [tracked = Tracked(census), text, numbers = std::move(numbers), owned = std::move(owned)] {
      return text.size() + static_cast<std::size_t>(std::accumulate(numbers.begin(), numbers.end(), 0)) +
             owned->size();
    };
  } else {
    return [tracked = Tracked(census)] { return std::size_t{7}; };
  }
}
template <bool on_heap>
constexpr std::size_t tracked_job_result = on_heap ? 200 + 64 + 100 : 7;

// Every way the client hands a job to a blocking worker: a named job used in
// place, a named job moved in, a job built outside the co_await whose task is
// awaited later (the way the saved-login store does it), and a void job.
template <bool on_heap>
Task<std::size_t> named_job(Runtime& runtime, Census& census) {
  auto job = tracked_job<on_heap>(census);
  co_return co_await runtime.blocking(job);
}
template <bool on_heap>
Task<std::size_t> named_job_moved_in(Runtime& runtime, Census& census) {
  auto job = tracked_job<on_heap>(census);
  co_return co_await runtime.blocking(std::move(job));
}
template <bool on_heap>
Task<std::size_t> job_built_before_the_co_await(Runtime& runtime, Census& census) {
  Task<std::size_t> running = runtime.blocking(tracked_job<on_heap>(census));
  co_return co_await std::move(running);
}
template <bool on_heap>
Task<std::size_t> void_job(Runtime& runtime, Census& census) {
  std::size_t got = 0;
  auto job = [inner = tracked_job<on_heap>(census), &got] { got = inner(); };
  co_await runtime.blocking(job);
  co_return got;
}

struct JobShape {
  const char* name;
  Task<std::size_t> (*counted_only)(Runtime&, Census&);
  Task<std::size_t> (*owning_heap_memory)(Runtime&, Census&);
};
const JobShape job_shapes[] = {
    {"named job", named_job<false>, named_job<true>},
    {"named job moved in", named_job_moved_in<false>, named_job_moved_in<true>},
    {"job built before the co_await", job_built_before_the_co_await<false>,
     job_built_before_the_co_await<true>},
    {"void job", void_job<false>, void_job<true>},
};

TEST(Runtime, AJobIsDestroyedExactlyOnceWhicheverWayItIsPassed) {
  for (const JobShape& shape : job_shapes) {
    for (const bool on_heap : {false, true}) {
      SCOPED_TRACE(std::string(shape.name) + (on_heap ? ", owning heap memory" : ", counted only"));
      const auto body = on_heap ? shape.owning_heap_memory : shape.counted_only;
      Census census;
      {
        Runtime runtime(2, 2);
        // Several at once, so the tasks resume on different threads.
        std::vector<std::future<std::size_t>> results;
        for (int i = 0; i < 4; ++i) {
          results.push_back(
              std::async(std::launch::async, [&] { return run(runtime, body(runtime, census)); }));
        }
        for (auto& result : results) {
          EXPECT_EQ(result.get(), on_heap ? tracked_job_result<true> : tracked_job_result<false>);
        }
      }
      EXPECT_GT(census.born, 0);
      EXPECT_EQ(census.died, census.born);
      EXPECT_EQ(census.died_again, 0);
    }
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
