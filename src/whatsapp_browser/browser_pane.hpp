#pragma once

// The managed WhatsApp pane state shared by the WhatsApp commands and the
// main window's navigation hook: the lease that allows the pane to be shown,
// the locks that order everything done to the pane, and the HTTP client of
// the ticket exchange.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/app.hpp"
#include "foundation/locks.hpp"
#include "whatsapp_browser/lease_time.hpp"
#include "whatsapp_browser/ticket_exchange.hpp"

namespace korvel::whatsapp_browser {

// The label of the pane's web view; at most one web view carries it.
inline constexpr std::string_view pane_label = "korvel-whatsapp-web";

struct Lease {
  std::string profile;   // 32 characters of 0-9 and a-f, as the ERP server answered it
  LeaseInstant expires;  // the lease ends at this instant of the lease clock
  friend bool operator==(const Lease&, const Lease&) = default;
};

// True when `view` is the ERP workspace page that may drive the pane: the
// main web view, on the ERP origin, at the path "/whatsapp" (trailing "/"
// ignored).
[[nodiscard]] bool is_workspace(const WebView& view);

class BrowserPane {
 public:
  // The parts a pane is built from; tests put their own clock, timers and
  // exchange in.
  struct Parts {
    std::shared_ptr<TicketExchange> exchange;
    std::shared_ptr<LeaseClock> clock;
    std::shared_ptr<LeaseTimers> timers;
  };

  // The pane of the running client: the platform's exchange, the steady
  // clock and the runtime's timers.
  [[nodiscard]] static std::shared_ptr<BrowserPane> create(std::shared_ptr<TicketExchange> exchange);

  explicit BrowserPane(Parts parts);
  BrowserPane(const BrowserPane&) = delete;
  BrowserPane& operator=(const BrowserPane&) = delete;

  // True once the pane's current WhatsApp Web page has finished loading. The
  // handlers of the pane web view keep their own handle on it.
  [[nodiscard]] const std::shared_ptr<std::atomic<bool>>& page_loaded() const { return page_loaded_; }

  // True once the pane's web process has ended and until its page is loaded
  // again: the next "show" reloads it. The pane's handlers keep their own
  // handle on it.
  [[nodiscard]] const std::shared_ptr<std::atomic<bool>>& page_gone() const { return page_gone_; }

  // Serialises bind commits, releases, lease expiry and the pane's view
  // actions. Always taken before the lease slot. A view action holds it
  // across its waits for the main thread (`acquire`); the synchronous steps
  // below block for it (`lock`).
  [[nodiscard]] OperationLock& operation_lock() { return operation_; }

  [[nodiscard]] TicketExchange& exchange() const { return *exchange_; }
  [[nodiscard]] const LeaseClock& clock() const { return *clock_; }

  // Incremented by every release, and by nothing else.
  [[nodiscard]] std::uint64_t generation() const { return generation_.load(); }

  // The live lease's profile; nothing when there is no lease, it has lapsed,
  // or the lease slot is unusable. Takes only the lease slot.
  [[nodiscard]] std::optional<std::string> profile() const;

  // What the lease slot holds, lapsed or not; nothing when it is empty or
  // unusable.
  [[nodiscard]] std::optional<Lease> lease() const;

  // Clears the page-loaded and page-gone flags, then hides and closes the pane web view if
  // there is one. An error of closing it is answered; hiding it is best
  // effort. Neither waits for the main thread.
  [[nodiscard]] std::expected<void, std::string> close_pane(App& app);

  // Drops the lease, invalidates bindings in flight and closes the pane.
  // Does nothing at all when the operation lock is unusable.
  void release(App& app);

  enum class CommitError {
    lock_unusable,  // the operation lock or the lease slot
    released,       // a release happened after `snapshot` was read
    close_failed,   // the previous profile's pane could not be closed
  };

  // The commit of a bind: under the operation lock and the lease slot, stores
  // `lease` unless a release happened since the generation was `snapshot`.
  // A pane of another profile is closed first; the same profile keeps its
  // pane. On success one expiry step is scheduled for `lease.expires`.
  [[nodiscard]] std::expected<void, CommitError> commit(App& app, std::uint64_t snapshot, Lease lease);

  // The lease-expiry step: a lease in the slot whose instant has come is
  // dropped and the pane closed. A lease renewed to a later instant is left
  // alone. Does nothing when either lock is unusable.
  void expire(App& app);

 private:
  // Field order as the pane's data: everything is created at start-up and
  // lives as long as the process.
  std::shared_ptr<std::atomic<bool>> page_loaded_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> page_gone_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<TicketExchange> exchange_;
  mutable PoisonMutex<std::optional<Lease>> lease_slot_;
  OperationLock operation_;
  std::atomic<std::uint64_t> generation_{0};
  std::shared_ptr<LeaseClock> clock_;
  std::shared_ptr<LeaseTimers> timers_;
};

// The detached task the navigation hook starts when the main window leaves
// the workspace: looks up the managed pane and releases it.
[[nodiscard]] Task<void> release_pane(App& app);

}  // namespace korvel::whatsapp_browser
