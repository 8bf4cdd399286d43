#pragma once

// A task's way onto the main thread: `co_await main_call(shell, work)` runs
// `work` there through Shell::run_on_main and resumes the task, on its own
// executor, with what `work` returned. The main thread never waits for the
// task; it only posts the task's resumption.

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "foundation/platform.hpp"
#include "foundation/runtime.hpp"

namespace korvel {

// The outcome of a call the shell did not run: its event loop has ended, or
// it dropped the work unrun.
inline constexpr std::string_view main_call_not_run = "the shell no longer runs work on its main thread";

namespace detail {

// Resumes the awaiting task when the main-thread closure that owns it goes,
// whether the closure ran or was dropped without running, so the task
// resumes exactly once whatever the shell does with the closure.
template <class Outcome>
class MainCallResumption {
 public:
  MainCallResumption(std::optional<Outcome>* outcome, std::move_only_function<void()> resume)
      : outcome_(outcome), resume_(std::move(resume)) {}
  MainCallResumption(const MainCallResumption&) = delete;
  MainCallResumption& operator=(const MainCallResumption&) = delete;
  ~MainCallResumption() {
    try {
      if (!outcome_->has_value()) outcome_->emplace(std::unexpected(std::string(main_call_not_run)));
      resume_();
    } catch (...) {
      // Posting the resumption failed (out of memory): the task is lost with it.
    }
  }

 private:
  std::optional<Outcome>* outcome_;
  std::move_only_function<void()> resume_;
};

template <class R, class F>
void run_main_call(F& work, std::optional<std::expected<R, std::string>>& outcome) noexcept {
  try {
    if constexpr (std::is_void_v<R>) {
      work();
      outcome.emplace();
    } else {
      outcome.emplace(work());
    }
  } catch (const std::exception& e) {
    outcome.emplace(std::unexpected(std::string("the main-thread call failed: ") + e.what()));
  } catch (...) {
    outcome.emplace(std::unexpected(std::string("the main-thread call failed")));
  }
}

// The task of main_call(Shell&, F&). `work` points at the named function
// object in the awaiting frame, which lives until this task resumes it; the
// shell outlives every task.
template <class F>
auto main_call_at(Shell* shell, F* work) -> Task<std::expected<std::invoke_result_t<F&>, std::string>> {
  using R = std::invoke_result_t<F&>;
  using Outcome = std::expected<R, std::string>;
  std::optional<Outcome> outcome;
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [shell, work, outcome = &outcome](auto handler) {
        auto resumption = std::make_shared<detail::MainCallResumption<Outcome>>(
            outcome, [handler = std::move(handler)]() mutable {
              auto executor = asio::get_associated_executor(handler);
              asio::post(executor, std::move(handler));
            });
        // Only the closure holds the resumption: it resumes the task once the
        // closure is freed, after it ran or when the shell refused it.
        shell->run_on_main([work, outcome, resumption = std::move(resumption)] {
          detail::run_main_call<R>(*work, *outcome);
        });
      },
      asio::use_awaitable);
  co_return std::move(*outcome);
}

template <class F>
auto main_call_owned(Shell* shell, F work) -> Task<std::expected<std::invoke_result_t<F&>, std::string>> {
  co_return co_await main_call_at(shell, &work);
}
}  // namespace detail

// Runs `work` on the main thread and gives its result back to the awaiting
// task, or an error text when the shell did not run it or `work` threw.
//
// Pass a named function object (`auto work = [..] {..}; co_await
// main_call(shell, work);`); it is used where it stands, in the caller's
// frame, which lives until the task resumes. Never `co_await
// main_call(shell, [..] {..})` (see Task in foundation/runtime.hpp). The
// overload for rvalues moves the function into a frame of its own first.
template <class F>
auto main_call(Shell& shell, F& work) -> Task<std::expected<std::invoke_result_t<F&>, std::string>> {
  return detail::main_call_at(&shell, &work);
}

template <class F>
requires(!std::is_lvalue_reference_v<F>) auto main_call(Shell& shell, F&& work)
    -> Task<std::expected<std::invoke_result_t<std::decay_t<F>&>, std::string>> {
  return detail::main_call_owned(&shell, std::decay_t<F>(std::move(work)));
}

}  // namespace korvel
