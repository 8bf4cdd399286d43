#include "whatsapp_browser/browser_pane.hpp"

#include <utility>

#include "foundation/erp.hpp"

namespace korvel::whatsapp_browser {

bool is_workspace(const WebView& view) {
  auto page = main_window_erp_page(view);
  return page && is_workspace_path(page->pathname());
}

std::shared_ptr<BrowserPane> BrowserPane::create(std::shared_ptr<TicketExchange> exchange) {
  return std::make_shared<BrowserPane>(Parts{
      .exchange = std::move(exchange),
      .clock = std::make_shared<SteadyLeaseClock>(),
      .timers = std::make_shared<RuntimeLeaseTimers>(),
  });
}

BrowserPane::BrowserPane(Parts parts)
    : exchange_(std::move(parts.exchange)),
      clock_(std::move(parts.clock)),
      timers_(std::move(parts.timers)) {}

std::optional<std::string> BrowserPane::profile() const {
  auto slot = lease_slot_.lock();
  if (!slot) return std::nullopt;
  const std::optional<Lease>& lease = **slot;
  if (!lease) return std::nullopt;
  // A lapsed lease stays in the slot until its expiry step or a later commit
  // replaces it; it just no longer counts.
  if (clock_->now() < lease->expires) return lease->profile;
  return std::nullopt;
}

std::optional<Lease> BrowserPane::lease() const {
  auto slot = lease_slot_.lock();
  if (!slot) return std::nullopt;
  return **slot;
}

std::expected<void, std::string> BrowserPane::close_pane(App& app) {
  // The pane's page is gone with the view, so nothing may treat it as loaded.
  page_loaded_->store(false, std::memory_order_relaxed);
  page_gone_->store(false, std::memory_order_relaxed);
  std::shared_ptr<WebView> view = app.shell.find_web_view(pane_label);
  if (view == nullptr) return {};
  (void)view->hide();
  return view->close();
}

void BrowserPane::release(App& app) {
  auto operation = operation_.lock();
  if (!operation) return;
  // A bind whose answer is still on its way read the old generation and will
  // find it changed when it tries to commit.
  generation_.fetch_add(1);
  if (auto slot = lease_slot_.lock()) {
    **slot = std::nullopt;
  }
  (void)close_pane(app);
}

std::expected<void, BrowserPane::CommitError> BrowserPane::commit(App& app, std::uint64_t snapshot,
                                                                  Lease lease) {
  const LeaseInstant deadline = lease.expires;
  {
    auto operation = operation_.lock();
    if (!operation) return std::unexpected(CommitError::lock_unusable);
    if (generation_.load() != snapshot) return std::unexpected(CommitError::released);
    auto slot = lease_slot_.lock();
    if (!slot) return std::unexpected(CommitError::lock_unusable);
    // A pane that exists while a lease is live belongs to that lease's
    // profile: only the same profile may keep the open pane, whatever the
    // old lease's expiry.
    const std::optional<Lease>& current = **slot;
    const bool same_profile = current && current->profile == lease.profile;
    if (!same_profile) {
      if (!close_pane(app)) return std::unexpected(CommitError::close_failed);
    }
    **slot = std::move(lease);
  }
  timers_->call_at(app, deadline, [&app] {
    if (auto pane = app.state.get<BrowserPane>()) pane->expire(app);
  });
  return {};
}

void BrowserPane::expire(App& app) {
  auto operation = operation_.lock();
  if (!operation) return;
  auto slot = lease_slot_.lock();
  if (!slot) return;
  std::optional<Lease>& lease = **slot;
  // Only the lease's own instant counts: a renewal moved it, and an older
  // step must not cut the renewed lease short.
  if (lease && clock_->now() >= lease->expires) {
    lease = std::nullopt;
    (void)close_pane(app);
  }
}

Task<void> release_pane(App& app) {
  if (auto pane = app.state.get<BrowserPane>()) pane->release(app);
  co_return;
}

}  // namespace korvel::whatsapp_browser
