#pragma once

// The one way work reaches the main thread: every GTK and WebKit call of the
// client runs there, and workers hand their part over through this executor.

#include <atomic>
#include <functional>
#include <thread>

namespace korvel::shell {

class MainExecutor {
 public:
  // Main thread: the thread that constructs the executor is the one whose
  // default main context the event loop runs.
  MainExecutor();

  // Any thread. Queues `work` on the main loop; the closure is freed after it
  // ran, or whenever GLib drops the source. False once the loop has ended.
  bool post(std::function<void()> work);

  // Main thread, after the event loop has returned: later posts are refused.
  void stop() noexcept { running_.store(false); }

  [[nodiscard]] bool on_main_thread() const noexcept { return std::this_thread::get_id() == main_thread_; }

 private:
  std::thread::id main_thread_;
  std::atomic<bool> running_{true};
};

}  // namespace korvel::shell
