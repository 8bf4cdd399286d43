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

#include "support/run_task.hpp"

namespace korvel {
namespace {

using testing_support::run;

// A shell whose main thread is a thread of this test running posted work in
// order. It can be told to refuse work, or to drop what is queued unrun as
// an event loop does when it ends.
class ThreadShell : public Shell {
 public:
  ThreadShell() : main_([this] { loop(); }) {}
  ~ThreadShell() override {
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
    }
    woken_.notify_all();
    main_.join();
  }

  std::shared_ptr<WebView> find_web_view(std::string_view) override { return nullptr; }
  std::expected<std::filesystem::path, std::string> app_data_dir() override {
    return std::unexpected(std::string("none"));
  }
  std::expected<std::shared_ptr<WebView>, std::string> add_child_web_view(ChildWebViewRequest) override {
    return std::unexpected(std::string("none"));
  }
  bool run_on_main(std::function<void()> work) override {
    std::lock_guard lock(mutex_);
    if (refusing_) return false;
    queue_.push_back(std::move(work));
    woken_.notify_all();
    return true;
  }

  [[nodiscard]] std::thread::id main_thread() const { return main_.get_id(); }
  void refuse() {
    std::lock_guard lock(mutex_);
    refusing_ = true;
  }
  // Holds the main thread's queue until `resume` runs it or `drop_queued`
  // frees it unrun.
  void pause() {
    std::lock_guard lock(mutex_);
    paused_ = true;
  }
  void resume() {
    {
      std::lock_guard lock(mutex_);
      paused_ = false;
    }
    woken_.notify_all();
  }
  void drop_queued() {
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(mutex_);
      dropped.swap(queue_);
      paused_ = false;
    }
  }
  [[nodiscard]] std::size_t queued() {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }

 private:
  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      woken_.wait(lock, [&] { return ending_ || (!paused_ && !queue_.empty()); });
      if (ending_) return;
      auto work = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      work();
      work = nullptr;  // freed on the main thread, as GLib frees a source
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable woken_;
  std::deque<std::function<void()>> queue_;
  bool refusing_ = false, paused_ = false, ending_ = false;
  std::thread main_;
};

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
  shell.refuse();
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
