#include "whatsapp_browser/browser_pane.hpp"

#include <utility>

#include "foundation/erp.hpp"

namespace korvel::whatsapp_browser {

bool is_workspace(const WebView& view) {
  auto page = main_window_erp_page(view);
  return page && is_workspace_path(page->pathname());
}

std::optional<std::string> PaneState::live_profile() const {
  if (lease_ && clock_->now() < lease_->expires) return lease_->profile;
  return std::nullopt;
}

void PaneState::keep_view(std::shared_ptr<WebView> view) {
  view_ = std::move(view);
  ++view_number_;
}

std::expected<void, std::string> PaneState::close_view() {
  // The pane's page is gone with the view, so nothing may treat it as loaded.
  page_loaded_->store(false);
  page_gone_ = false;
  if (view_ == nullptr) return {};
  (void)view_->hide();
  if (auto closed = view_->close(); !closed) return closed;
  view_ = nullptr;
  return {};
}

void PaneState::set_lease(std::optional<Lease> lease) {
  lease_ = std::move(lease);
  std::lock_guard lock(published_mutex_);
  published_lease_ = lease_;
}

std::shared_ptr<BrowserPane> BrowserPane::create(std::shared_ptr<TicketExchange> exchange, Runtime& runtime) {
  return std::make_shared<BrowserPane>(Parts{
      .exchange = std::move(exchange),
      .clock = std::make_shared<SteadyLeaseClock>(),
      .timers = std::make_shared<RuntimeLeaseTimers>(),
      .executor = runtime.executor(),
  });
}

BrowserPane::BrowserPane(Parts parts)
    : exchange_(std::move(parts.exchange)),
      clock_(std::move(parts.clock)),
      timers_(std::move(parts.timers)),
      strand_(asio::make_strand(std::move(parts.executor))),
      state_(clock_, page_loaded_) {}

std::optional<std::string> BrowserPane::profile() const {
  std::optional<Lease> current = lease();
  // A lapsed lease stays in the slot until its expiry step or a later commit
  // replaces it; it just no longer counts.
  if (current && clock_->now() < current->expires) return std::move(current->profile);
  return std::nullopt;
}

std::optional<Lease> BrowserPane::lease() const {
  std::lock_guard lock(state_.published_mutex_);
  return state_.published_lease_;
}

Task<std::expected<void, BrowserPane::CommitError>> BrowserPane::commit(AppRef app, std::uint64_t snapshot,
                                                                        Lease lease) {
  auto step = [&](PaneState& state) -> std::expected<void, CommitError> {
    if (state.generation() != snapshot) return std::unexpected(CommitError::released);
    // A pane that exists while a lease is live belongs to that lease's
    // profile: only the same profile may keep the open pane, whatever the
    // old lease's expiry.
    const bool same_profile = state.lease() && state.lease()->profile == lease.profile;
    if (!same_profile) {
      if (!state.close_view()) return std::unexpected(CommitError::close_failed);
    }
    const LeaseInstant deadline = lease.expires;
    state.set_lease(std::move(lease));
    timers_->call_at(app, deadline, [weak = weak_from_this()] {
      if (auto pane = weak.lock()) pane->expire();
    });
    return {};
  };
  auto committing = in_order(step);
  auto committed = co_await std::move(committing);
  if (!committed) co_return std::unexpected(CommitError::unusable);
  co_return *committed;
}

void BrowserPane::release_step(PaneState& state) {
  // A bind whose answer is still on its way read the old generation and will
  // find it changed when it tries to commit.
  state.published_generation_.store(++state.generation_);
  state.set_lease(std::nullopt);
  (void)state.close_view();
}

Task<void> BrowserPane::release() {
  auto step = [](PaneState& state) { release_step(state); };
  auto releasing = in_order(step);
  (void)co_await std::move(releasing);
}

void BrowserPane::release_soon() {
  queue([](PaneState& state) { release_step(state); });
}

void BrowserPane::expire() {
  queue([](PaneState& state) {
    // Only the lease's own instant counts: a renewal moved it, and an older
    // step must not cut the renewed lease short.
    if (state.lease() && !state.live_profile()) {
      state.set_lease(std::nullopt);
      (void)state.close_view();
    }
  });
}

void release_pane(App& app) {
  if (auto pane = app.state.get<BrowserPane>()) pane->release_soon();
}

}  // namespace korvel::whatsapp_browser
