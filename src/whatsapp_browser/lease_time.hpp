#pragma once

// The clock and the timers of the pane lease. The lease logic reads time and
// schedules its expiry only through these two interfaces, so tests can move
// time by hand instead of waiting for it.

#include <chrono>
#include <functional>

namespace korvel {
struct App;
}

namespace korvel::whatsapp_browser {

using LeaseInstant = std::chrono::steady_clock::time_point;

// A monotonic clock.
class LeaseClock {
 public:
  virtual ~LeaseClock() = default;
  // Any thread.
  [[nodiscard]] virtual LeaseInstant now() const = 0;
};

// Timers on which the lease-expiry steps run.
class LeaseTimers {
 public:
  virtual ~LeaseTimers() = default;
  // Any thread. Calls `fire` once, on a task thread of the application's
  // runtime, as soon as the clock has reached `deadline`. Nobody waits for it
  // and nothing can cancel it.
  virtual void call_at(App& app, LeaseInstant deadline, std::function<void()> fire) = 0;
};

// std::chrono::steady_clock.
class SteadyLeaseClock final : public LeaseClock {
 public:
  [[nodiscard]] LeaseInstant now() const override { return std::chrono::steady_clock::now(); }
};

// One detached task per call on the application's runtime, sleeping on an
// asio steady timer of the runtime's executor.
class RuntimeLeaseTimers final : public LeaseTimers {
 public:
  void call_at(App& app, LeaseInstant deadline, std::function<void()> fire) override;
};

}  // namespace korvel::whatsapp_browser
