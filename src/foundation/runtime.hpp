#pragma once

// The asynchronous runtime of the client: a pool of task threads for command
// tasks, release tasks and timers, and a separate pool of blocking worker
// threads for file and secret-store work, so a slow job never holds up a task.

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/execution/blocking.hpp>
#include <asio/execution/executor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace korvel {

// A task of the runtime.
//
// Every co_await in the client follows one rule, for a fault of g++ 12 (the
// compiler of the Debian release the client is built on): a temporary with a
// destructor that is made inside a co_await expression and lives across its
// suspension, such as a lambda or an argument object passed to the function
// whose task is awaited, is destroyed twice, which frees whatever it captured
// twice. So nothing is built inside a co_await: the awaited task is made in a
// statement of its own and awaited in the next,
//
//   auto task = body(std::move(context), std::move(args));
//   auto result = co_await std::move(task);
//
// function objects a task uses in place are named objects of the awaiting
// frame, and the initiations of asynchronous operations hold nothing but
// pointers into that frame. Runtime.AJobIsDestroyedExactlyOnceWhicheverWayItIsPassed
// counts the lives of such objects. The rule can go once every compiler the
// client is built with (g++ here, clang for the fuzz targets) destroys the
// temporary exactly once: add `co_await runtime.blocking([..] {..})` to that
// test's job shapes, and drop the rule when it passes under the asan preset.
template <class T>
using Task = asio::awaitable<T>;

namespace detail {

// Runs what it is given where it is given it. Only for the empty completion
// of a detached task: Asio posts that completion when the task ended without
// suspending, and on the task pool a post from a task thread wakes a second
// task thread just to run nothing, beside the hand-over the task has made.
struct InlineExecutor {
  template <class F>
  void execute(F&& f) const {
    std::forward<F>(f)();
  }
  [[nodiscard]] InlineExecutor require(asio::execution::blocking_t::never_t) const noexcept { return *this; }
  friend bool operator==(const InlineExecutor&, const InlineExecutor&) noexcept { return true; }
  friend bool operator!=(const InlineExecutor&, const InlineExecutor&) noexcept { return false; }
};

}  // namespace detail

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
    asio::co_spawn(tasks_, std::move(task),
                   asio::bind_executor(detail::InlineExecutor{}, [](std::exception_ptr) {}));
  }

  // Starts a detached task on a blocking worker thread, for a task whose
  // work is all blocking: its blocking jobs then run where it stands (see
  // blocking), so it costs one hand-over from the caller, not two.
  void spawn_on_blocking_worker(Task<void> task) {
    asio::co_spawn(blocking_, std::move(task),
                   asio::bind_executor(detail::InlineExecutor{}, [](std::exception_ptr) {}));
  }

  // Starts a task and calls `done` with its outcome (or the exception that
  // ended it) on a task thread.
  template <class T, class Done>
  void spawn(Task<T> task, Done done) {
    asio::co_spawn(tasks_, std::move(task), std::move(done));
  }

  // Runs `job` on a blocking worker thread and resumes the awaiting task there
  // with its result, so that the task goes on without a task thread being
  // woken for it; the next operation it awaits brings it back to the task
  // pool. A task already on a blocking worker runs the job in place. An
  // exception thrown by the job is rethrown in the task.
  //
  // A named job (`auto job = [..] {..}; co_await runtime.blocking(job);`) is
  // used where it stands, in the caller's frame, which lives until the task
  // resumes. A job passed as an rvalue is moved into the operation first.
  // Never `co_await runtime.blocking([..] {..})` (see Task above).
  template <class F>
  auto blocking(F& job) -> Task<std::invoke_result_t<F&>> {
    return blocking_in_place(&job);
  }

  template <class F>
  requires(!std::is_lvalue_reference_v<F>) auto blocking(F&& job)
      -> Task<std::invoke_result_t<std::decay_t<F>&>> {
    return blocking_owned(std::decay_t<F>(std::forward<F>(job)));
  }

  // Suspends the calling task until `deadline` on the runtime's timers.
  static Task<void> sleep_until(std::chrono::steady_clock::time_point deadline);

 private:
  // The task of blocking(F&). `job` points at the named job in the awaiting
  // frame, which lives until this task resumes it.
  template <class F>
  auto blocking_in_place(F* job) -> Task<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    if (blocking_.get_executor().running_in_this_thread()) {
      if constexpr (std::is_void_v<R>) {
        (*job)();
        co_return;
      } else {
        co_return (*job)();
      }
    }
    std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> value{};
    std::exception_ptr error;
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [pool = &blocking_, job, value = &value, error = &error](auto handler) {
          asio::post(*pool, [job, value, error, handler = std::move(handler)]() mutable {
            try {
              if constexpr (std::is_void_v<R>) {
                (*job)();
              } else {
                value->emplace((*job)());
              }
            } catch (...) {
              *error = std::current_exception();
            }
            // Resumes the task on this thread (see blocking above).
            std::move(handler)();
          });
        },
        asio::use_awaitable);
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<R>) co_return std::move(*value);
  }

  template <class F>
  auto blocking_owned(F job) -> Task<std::invoke_result_t<F&>> {
    co_return co_await blocking(job);
  }

  asio::thread_pool tasks_;
  asio::thread_pool blocking_;
};

}  // namespace korvel
