#pragma once

// The managed WhatsApp pane: the lease that allows the pane to be shown, the
// pane's web view and what is known of its page, and the HTTP client of the
// ticket exchange. Everything that changes the pane runs as a step on the
// pane's own strand, one step at a time, in the order the steps were queued:
// bind commits, releases, lease expiry, the view actions and the events of
// the pane's page. A step never waits for anything, so nothing a step does
// can hold up a task thread, and nothing else ever blocks for the pane.

#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <cstdint>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "foundation/app.hpp"
#include "foundation/page_contract.hpp"
#include "foundation/runtime.hpp"
#include "whatsapp_browser/lease_time.hpp"
#include "whatsapp_browser/ticket_exchange.hpp"

namespace korvel::whatsapp_browser {

// The label of the pane's web view; at most one web view carries it.
inline constexpr std::string_view pane_label = contract::pane_label;

struct Lease {
  std::string profile;   // 32 characters of 0-9 and a-f, as the ERP server answered it
  LeaseInstant expires;  // the lease ends at this instant of the lease clock
  friend bool operator==(const Lease&, const Lease&) = default;
};

// True when `view` is the ERP workspace page that may drive the pane: the
// main web view, on the ERP origin, at the path "/whatsapp" (trailing "/"
// ignored).
[[nodiscard]] bool is_workspace(const WebView& view);

// A step ended abnormally earlier: what it was changing may be half done, so
// the pane takes no step any more for the rest of the process.
struct PaneUnusable {};

class BrowserPane;

// What the pane holds, as its steps see it. Only a step running on the
// pane's strand gets it, and only while it runs.
class PaneState {
 public:
  PaneState(const PaneState&) = delete;
  PaneState& operator=(const PaneState&) = delete;

  // What the lease slot holds, lapsed or not.
  [[nodiscard]] const std::optional<Lease>& lease() const { return lease_; }
  // The lease's profile while the lease is live.
  [[nodiscard]] std::optional<std::string> live_profile() const;
  // Incremented by every release, and by nothing else.
  [[nodiscard]] std::uint64_t generation() const { return generation_; }

  // The pane's web view, from the step that made it until a step closes it.
  [[nodiscard]] const std::shared_ptr<WebView>& view() const { return view_; }
  // The number the next web view made for the pane gets. Its page's events
  // carry it, so an event of a pane closed since finds it out of date.
  [[nodiscard]] std::uint64_t next_view_number() const { return view_number_ + 1; }
  // Keeps `view`, just made for the pane, under the next number.
  void keep_view(std::shared_ptr<WebView> view);
  // True when `number` is the pane's web view of now.
  [[nodiscard]] bool is_current_view(std::uint64_t number) const {
    return view_ != nullptr && number == view_number_;
  }

  // True once the current page of the pane's web view has finished loading.
  [[nodiscard]] bool page_loaded() const { return page_loaded_->load(); }
  void set_page_loaded(bool loaded) { page_loaded_->store(loaded); }
  // The flag the shell reads when it places the view, to show it or not.
  [[nodiscard]] std::shared_ptr<const std::atomic<bool>> page_loaded_flag() const { return page_loaded_; }

  // True once the pane's web process has ended and until its page is loaded
  // again: the next "show" reloads it.
  [[nodiscard]] bool page_gone() const { return page_gone_; }
  void set_page_gone(bool gone) { page_gone_ = gone; }

  // Clears both page flags, then hides and closes the pane's web view if
  // there is one. An error of closing it is answered, and the view is kept,
  // to be closed by the next step that needs it gone; hiding it is best
  // effort. Neither waits for the main thread.
  [[nodiscard]] std::expected<void, std::string> close_view();

 private:
  friend class BrowserPane;
  PaneState(std::shared_ptr<LeaseClock> clock, std::shared_ptr<std::atomic<bool>> page_loaded)
      : clock_(std::move(clock)), page_loaded_(std::move(page_loaded)) {}
  void set_lease(std::optional<Lease> lease);

  std::shared_ptr<LeaseClock> clock_;
  std::optional<Lease> lease_;
  std::uint64_t generation_ = 0;
  std::shared_ptr<WebView> view_;
  std::uint64_t view_number_ = 0;
  std::shared_ptr<std::atomic<bool>> page_loaded_;
  bool page_gone_ = false;
  // What other threads read of the state, written by the steps only.
  mutable std::mutex published_mutex_;
  std::optional<Lease> published_lease_;  // under published_mutex_
  std::atomic<std::uint64_t> published_generation_{0};
};

class BrowserPane : public std::enable_shared_from_this<BrowserPane> {
 public:
  // The parts a pane is built from; tests put their own clock, timers and
  // exchange in. The steps run on a strand of `executor`.
  struct Parts {
    std::shared_ptr<TicketExchange> exchange;
    std::shared_ptr<LeaseClock> clock;
    std::shared_ptr<LeaseTimers> timers;
    asio::any_io_executor executor;
  };

  // The pane of the running client: the platform's exchange, the steady
  // clock and the runtime's timers, its steps on the runtime's task threads.
  [[nodiscard]] static std::shared_ptr<BrowserPane> create(std::shared_ptr<TicketExchange> exchange,
                                                           Runtime& runtime);

  explicit BrowserPane(Parts parts);
  BrowserPane(const BrowserPane&) = delete;
  BrowserPane& operator=(const BrowserPane&) = delete;

  [[nodiscard]] TicketExchange& exchange() const { return *exchange_; }
  [[nodiscard]] const LeaseClock& clock() const { return *clock_; }

  // Read from any thread, as the last step left them.
  //
  // True once the pane's current WhatsApp Web page has finished loading.
  [[nodiscard]] const std::shared_ptr<std::atomic<bool>>& page_loaded() const { return page_loaded_; }
  // The live lease's profile; nothing when there is no lease or it has lapsed.
  [[nodiscard]] std::optional<std::string> profile() const;
  // What the lease slot holds, lapsed or not.
  [[nodiscard]] std::optional<Lease> lease() const;
  [[nodiscard]] std::uint64_t generation() const { return state_.published_generation_.load(); }
  [[nodiscard]] bool unusable() const { return unusable_.load(); }

  // Runs `step(PaneState&)` on the pane's strand after every step queued
  // before it, and resumes the awaiting task with what it returned. A step
  // that throws leaves the pane unusable and rethrows in the task; on an
  // unusable pane no step runs and the task hears PaneUnusable.
  //
  // `step` is used where it stands, so it must be a named object in the
  // awaiting task's frame (see Task in foundation/runtime.hpp).
  template <class F>
  auto in_order(F& step) -> Task<std::expected<std::invoke_result_t<F&, PaneState&>, PaneUnusable>> {
    return in_order_at(&step);
  }

  // Queues `step(PaneState&)` like in_order; nobody waits for it. An
  // exception leaves the pane unusable and goes no further.
  template <class F>
  void queue(F step);

  enum class CommitError {
    unusable,      // the pane
    released,      // a release happened after `snapshot` was read
    close_failed,  // the previous profile's pane could not be closed
  };

  // The commit of a bind: stores `lease` unless a release happened since the
  // generation was `snapshot`. A pane of another profile is closed first; the
  // same profile keeps its pane. On success one expiry step is scheduled for
  // `lease.expires`.
  [[nodiscard]] Task<std::expected<void, CommitError>> commit(AppRef app, std::uint64_t snapshot,
                                                              Lease lease);

  // Drops the lease, invalidates bindings in flight and closes the pane. The
  // task resumes once that is done; `release_soon` only queues it.
  [[nodiscard]] Task<void> release();
  void release_soon();

  // Queues the lease-expiry step: a lease in the slot whose instant has come
  // is dropped and the pane closed. A lease renewed to a later instant is
  // left alone.
  void expire();

 private:
  template <class R>
  using StepResult = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
  // On the strand: runs `step` unless the pane is unusable, and keeps what it
  // returned or the exception that ended it.
  template <class R, class F>
  void run_step(F& step, std::optional<StepResult<R>>& result, std::exception_ptr& error) noexcept;
  static void release_step(PaneState& state);
  // The task of in_order(F&). `step` points at the named step in the awaiting
  // frame, which lives until this task resumes it.
  template <class F>
  auto in_order_at(F* step) -> Task<std::expected<std::invoke_result_t<F&, PaneState&>, PaneUnusable>>;

  std::shared_ptr<std::atomic<bool>> page_loaded_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<TicketExchange> exchange_;
  std::shared_ptr<LeaseClock> clock_;
  std::shared_ptr<LeaseTimers> timers_;
  asio::strand<asio::any_io_executor> strand_;
  std::atomic<bool> unusable_{false};
  PaneState state_;  // only on strand_
};

// Queues the release of the managed pane, if there is one: for the main
// window leaving the workspace, which waits for nothing.
void release_pane(App& app);

template <class R, class F>
void BrowserPane::run_step(F& step, std::optional<StepResult<R>>& result,
                           std::exception_ptr& error) noexcept {
  if (unusable_.load()) return;
  try {
    if constexpr (std::is_void_v<R>) {
      step(state_);
      result.emplace();
    } else {
      result.emplace(step(state_));
    }
  } catch (...) {
    unusable_.store(true);
    error = std::current_exception();
  }
}

template <class F>
auto BrowserPane::in_order_at(F* step)
    -> Task<std::expected<std::invoke_result_t<F&, PaneState&>, PaneUnusable>> {
  using R = std::invoke_result_t<F&, PaneState&>;
  std::optional<StepResult<R>> result;
  std::exception_ptr error;
  // The initiation holds nothing but pointers into this frame, which lives
  // until the task resumes (see Task in foundation/runtime.hpp).
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [self = this, step, result = &result, error = &error](auto handler) {
        asio::post(self->strand_, [self, step, result, error, handler = std::move(handler)]() mutable {
          self->run_step<R>(*step, *result, *error);
          auto executor = asio::get_associated_executor(handler);
          asio::post(executor, std::move(handler));
        });
      },
      asio::use_awaitable);
  if (error) std::rethrow_exception(error);
  if (!result) co_return std::unexpected(PaneUnusable{});
  if constexpr (std::is_void_v<R>) {
    co_return std::expected<void, PaneUnusable>();
  } else {
    co_return std::move(*result);
  }
}

template <class F>
void BrowserPane::queue(F step) {
  asio::post(strand_, [self = shared_from_this(), step = std::move(step)]() mutable {
    using R = std::invoke_result_t<F&, PaneState&>;
    std::optional<StepResult<R>> result;
    std::exception_ptr error;
    self->run_step<R>(step, result, error);
  });
}

}  // namespace korvel::whatsapp_browser
