// Awaiting work on the main thread: the work runs there, the task resumes on
// its runtime, and every way the call can go wrong comes back as an error
// instead of a lost task or a crash.

#include "foundation/main_call.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/fakes.hpp"
#include "support/run_task.hpp"

namespace korvel {
namespace {

using testing_support::run;

// The fake shell's main thread runs posted work in order; it can be paused,
// made to drop what is queued unrun, or stopped so that it refuses work.
using ThreadShell = testing_fakes::FakeShell;

TEST(MainCall, RunsOnTheMainThreadAndResumesOnTheRuntime) {
  Runtime runtime(2, 1);
  ThreadShell shell;
  struct Seen {
    std::thread::id work, resumed;
    std::expected<std::string, std::string> value;
    std::expected<void, std::string> nothing;
  };
  Seen seen = run(runtime, [](Shell& shell) -> Task<Seen> {
    Seen seen;
    auto work = [&seen] {
      seen.work = std::this_thread::get_id();
      return std::string("from main");
    };
    seen.value = co_await main_call(shell, work);
    seen.resumed = std::this_thread::get_id();
    auto nothing = [] {};
    seen.nothing = co_await main_call(shell, nothing);
    co_return seen;
  }(shell));
  EXPECT_EQ(seen.work, shell.main_thread());
  EXPECT_NE(seen.resumed, shell.main_thread());
  EXPECT_EQ(seen.value, "from main");
  EXPECT_TRUE(seen.nothing);
}

TEST(MainCall, WorkTheShellDoesNotRunOrThatThrowsIsAnError) {
  Runtime runtime(2, 1);
  struct Case {
    const char* name;
    std::function<int()> work;
    std::string error;
  };
  const Case cases[] = {
      {"std exception", []() -> int { throw std::runtime_error("no window"); },
       "the main-thread call failed: no window"},
      {"anything else", []() -> int { throw 7; }, "the main-thread call failed"},
  };
  ThreadShell shell;
  for (const Case& c : cases) {
    auto outcome =
        run(runtime, [](Shell& shell, std::function<int()> work) -> Task<std::expected<int, std::string>> {
          co_return co_await main_call(shell, work);
        }(shell, c.work));
    EXPECT_EQ(outcome, std::unexpected(c.error)) << c.name;
  }

  // Dropped unrun, as pending work is when the event loop ends.
  shell.pause();
  std::promise<std::expected<int, std::string>> dropped;
  runtime.spawn(
      [](Shell& shell) -> Task<std::expected<int, std::string>> {
        auto work = [] { return 1; };
        co_return co_await main_call(shell, work);
      }(shell),
      [&](std::exception_ptr, std::expected<int, std::string> outcome) { dropped.set_value(outcome); });
  while (shell.queued() == 0) std::this_thread::yield();
  shell.drop_queued();
  EXPECT_EQ(dropped.get_future().get(), std::unexpected(std::string(main_call_not_run)));

  // Refused outright once the loop has ended.
  shell.stop();
  auto refused = run(runtime, [](Shell& shell) -> Task<std::expected<int, std::string>> {
    auto work = [] { return 1; };
    co_return co_await main_call(shell, work);
  }(shell));
  EXPECT_EQ(refused, std::unexpected(std::string(main_call_not_run)));
}

// With the runtime's only thread busy, the task cannot resume yet; the main
// thread must go on with its next work rather than wait for it.
TEST(MainCall, TheMainThreadNeverWaitsForTheTask) {
  Runtime runtime(1, 1);
  ThreadShell shell;
  std::promise<void> release_runtime;
  std::shared_future<void> released = release_runtime.get_future().share();
  std::promise<int> outcome;
  shell.pause();
  runtime.spawn(
      [](Shell& shell) -> Task<int> {
        auto work = [] { return 5; };
        auto value = co_await main_call(shell, work);
        co_return value.value_or(-1);
      }(shell),
      [&](std::exception_ptr, int value) { outcome.set_value(value); });
  // Occupy the runtime's thread once the call is on its way.
  while (shell.queued() == 0) std::this_thread::yield();
  asio::post(runtime.executor(), [released] { released.wait(); });
  std::promise<void> later;
  ASSERT_TRUE(shell.run_on_main([&] { later.set_value(); }));
  shell.resume();
  later.get_future().get();  // the main thread got past the call
  release_runtime.set_value();
  EXPECT_EQ(outcome.get_future().get(), 5);
}

}  // namespace
}  // namespace korvel
