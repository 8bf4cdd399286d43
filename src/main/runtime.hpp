#pragma once

// The asynchronous runtime of the client: a pool of task threads for command
// tasks, release tasks and timers, and a separate pool of blocking worker
// threads for file and secret-store work, so a slow job never holds up a task.

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace korvel {

template <class T>
using Task = asio::awaitable<T>;

class Runtime {
 public:
  explicit Runtime(unsigned task_threads = 0, unsigned blocking_threads = 16);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The executor of command tasks and timers.
  [[nodiscard]] asio::any_io_executor executor() { return tasks_.get_executor(); }

  // Starts a detached task; nobody waits for it. An exception that escapes it
  // ends only that task.
  void spawn(Task<void> task) {
    asio::co_spawn(tasks_, std::move(task), [](std::exception_ptr) {});
  }

  // Starts a task and calls `done` with its outcome (or the exception that
  // ended it) on a task thread.
  template <class T, class Done>
  void spawn(Task<T> task, Done done) {
    asio::co_spawn(tasks_, std::move(task), std::move(done));
  }

  // Runs `job` on a blocking worker thread and resumes the awaiting task with
  // its result. An exception thrown by the job is rethrown in the task.
  template <class F>
  auto blocking(F job) -> Task<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
      co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr)>(
          [this, job = std::move(job)](auto handler) mutable {
            asio::post(blocking_, [job = std::move(job), handler = std::move(handler)]() mutable {
              std::exception_ptr error;
              try {
                job();
              } catch (...) {
                error = std::current_exception();
              }
              auto ex = asio::get_associated_executor(handler);
              asio::post(ex, [handler = std::move(handler), error]() mutable { handler(error); });
            });
          },
          asio::use_awaitable);
    } else {
      co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, R)>(
          [this, job = std::move(job)](auto handler) mutable {
            asio::post(blocking_, [job = std::move(job), handler = std::move(handler)]() mutable {
              std::exception_ptr error;
              std::optional<R> value;
              try {
                value.emplace(job());
              } catch (...) {
                error = std::current_exception();
              }
              auto ex = asio::get_associated_executor(handler);
              asio::post(ex, [handler = std::move(handler), error, value = std::move(value)]() mutable {
                handler(error, value ? std::move(*value) : R{});
              });
            });
          },
          asio::use_awaitable);
    }
  }

  // Suspends the calling task for `duration` on the runtime's timers.
  static Task<void> sleep_for(std::chrono::steady_clock::duration duration);
  static Task<void> sleep_until(std::chrono::steady_clock::time_point deadline);

 private:
  asio::thread_pool tasks_;
  asio::thread_pool blocking_;
};

}  // namespace korvel
