// The operation lock: held by tasks across co_await, handed on in the order
// it was asked for, usable from plain threads too, and unusable for good once
// a holder ended abnormally.
//
// The task bodies below capture nothing: a spawned lambda coroutine outlives
// the lambda object, so everything it uses comes in as a parameter.

#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/locks.hpp"
#include "foundation/runtime.hpp"
#include "support/run_task.hpp"

namespace korvel {
namespace {

using namespace std::chrono_literals;
using testing_support::run;

// Gives the task's thread away and comes back, possibly on another thread.
Task<void> yield() { co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable); }

template <class Done>
void wait_until(Done done) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(done());
}

struct Contended {
  OperationLock lock;
  std::atomic<int> inside{0}, most_inside{0};
  std::atomic<bool> moved_threads{false};
  long counter = 0;  // guarded by the lock alone
};

TEST(OperationLock, TasksHoldItAcrossSuspensionsOneAtATime) {
  Runtime runtime(4, 1);
  Contended s;
  constexpr int tasks = 64, rounds = 20;
  std::latch finished(tasks);
  for (int t = 0; t < tasks; ++t) {
    runtime.spawn(
        [](Contended& s) -> Task<void> {
          for (int r = 0; r < rounds; ++r) {
            auto guard = co_await s.lock.acquire();
            if (!guard) throw std::logic_error("the lock became unusable");
            const auto taken_on = std::this_thread::get_id();
            const int now = s.inside.fetch_add(1) + 1;
            int seen = s.most_inside.load();
            while (now > seen && !s.most_inside.compare_exchange_weak(seen, now)) {
            }
            const long before = s.counter;
            co_await yield();
            co_await Runtime::sleep_until(std::chrono::steady_clock::now() + 10us);
            s.counter = before + 1;
            if (std::this_thread::get_id() != taken_on) s.moved_threads.store(true);
            s.inside.fetch_sub(1);
          }
        }(s),
        [&](std::exception_ptr) { finished.count_down(); });
  }
  finished.wait();
  EXPECT_EQ(s.counter, tasks * rounds);
  EXPECT_EQ(s.most_inside.load(), 1);
  EXPECT_FALSE(s.lock.unusable());
  // Not guaranteed, but with four threads and this many hops it happens: the
  // lock was then released on another thread than the one that took it.
  EXPECT_TRUE(s.moved_threads.load());
}

struct Ordered {
  OperationLock lock;
  std::mutex mutex;
  std::vector<int> order;
  void record(int i) {
    std::lock_guard l(mutex);
    order.push_back(i);
  }
};

TEST(OperationLock, WaitersGetItInTheOrderTheyAsked) {
  Runtime runtime(4, 1);
  Ordered s;
  auto holder = s.lock.lock();
  ASSERT_TRUE(holder);
  std::latch finished(6);
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    if (i % 3 == 2) {
      // A plain thread blocking among the tasks keeps its place too.
      threads.emplace_back([&s, i] {
        if (auto guard = s.lock.lock()) s.record(i);
      });
      finished.count_down();
    } else {
      runtime.spawn(
          [](Ordered& s, int i) -> Task<void> {
            auto guard = co_await s.lock.acquire();
            co_await yield();  // still holding: the next one must wait
            if (guard) s.record(i);
          }(s, i),
          [&](std::exception_ptr) { finished.count_down(); });
    }
    wait_until([&] { return s.lock.waiting() == static_cast<std::size_t>(i + 1); });
  }
  holder->unlock();
  finished.wait();
  for (auto& t : threads) t.join();
  EXPECT_EQ(s.order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

struct Failing {
  OperationLock lock;
  std::promise<void> go;
  std::shared_future<void> go_signal = go.get_future().share();
  std::atomic<bool> held{false};
};

TEST(OperationLock, AHolderThatEndsAbnormallyMakesItUnusableForEveryone) {
  Runtime runtime(2, 1);
  Failing s;
  std::promise<std::string> holder_end;
  // The holder fails after suspensions, on whatever thread it resumed.
  runtime.spawn(
      [](Failing& s, Runtime& runtime) -> Task<void> {
        auto guard = co_await s.lock.acquire();
        if (!guard) co_return;
        s.held.store(true);
        auto wait = [&s] { s.go_signal.wait(); };
        co_await runtime.blocking(wait);
        co_await yield();
        throw std::runtime_error("the view action broke down");
      }(s, runtime),
      [&](std::exception_ptr error) {
        try {
          if (error) std::rethrow_exception(error);
          holder_end.set_value("ended normally");
        } catch (const std::exception& e) {
          holder_end.set_value(e.what());
        }
      });
  wait_until([&] { return s.held.load(); });

  // One task and one thread wait for it when it fails.
  std::promise<bool> task_got_it, thread_got_it;
  runtime.spawn(
      [](OperationLock& lock, std::promise<bool>& got_it) -> Task<void> {
        auto guard = co_await lock.acquire();
        got_it.set_value(guard.has_value());
      }(s.lock, task_got_it),
      [](std::exception_ptr) {});
  std::thread waiter([&] { thread_got_it.set_value(s.lock.lock().has_value()); });
  wait_until([&] { return s.lock.waiting() == 2; });
  s.go.set_value();

  EXPECT_EQ(holder_end.get_future().get(), "the view action broke down");
  EXPECT_FALSE(task_got_it.get_future().get());
  EXPECT_FALSE(thread_got_it.get_future().get());
  waiter.join();
  EXPECT_TRUE(s.lock.unusable());
  EXPECT_FALSE(s.lock.lock());
  EXPECT_FALSE(run(runtime, [](OperationLock& lock) -> Task<bool> {
    co_return (co_await lock.acquire()).has_value();
  }(s.lock)));
}

TEST(OperationLock, AnExceptionThatDoesNotPassTheGuardLeavesItUsable) {
  Runtime runtime(2, 1);
  OperationLock lock;
  EXPECT_TRUE(run(runtime, [](OperationLock& lock) -> Task<bool> {
    auto guard = co_await lock.acquire();
    try {
      throw std::runtime_error("handled inside the critical section");
    } catch (const std::runtime_error&) {
    }
    co_return guard.has_value();
  }(lock)));
  // Taken and released while an unrelated exception unwinds.
  struct Cleanup {
    OperationLock& lock;
    ~Cleanup() { auto guard = lock.lock(); }
  };
  try {
    Cleanup cleanup{lock};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(lock.unusable());
  EXPECT_TRUE(lock.lock());
}

// Tasks and threads contend for the lock at once; run under ThreadSanitizer
// this catches a data race in the hand-over.
TEST(OperationLock, TasksAndThreadsContendWithoutRaces) {
  Runtime runtime(4, 1);
  Contended s;
  constexpr int tasks = 16, threads = 4, rounds = 200;
  std::latch finished(tasks);
  for (int t = 0; t < tasks; ++t) {
    runtime.spawn(
        [](Contended& s) -> Task<void> {
          for (int r = 0; r < rounds; ++r) {
            auto guard = co_await s.lock.acquire();
            const long before = s.counter;
            if (r % 8 == 0) co_await yield();
            s.counter = before + 1;
          }
        }(s),
        [&](std::exception_ptr) { finished.count_down(); });
  }
  std::vector<std::thread> plain;
  for (int t = 0; t < threads; ++t) {
    plain.emplace_back([&s] {
      for (int r = 0; r < rounds; ++r) {
        auto guard = s.lock.lock();
        ++s.counter;
      }
    });
  }
  finished.wait();
  for (auto& t : plain) t.join();
  EXPECT_EQ(s.counter, static_cast<long>(tasks + threads) * rounds);
}

}  // namespace
}  // namespace korvel
