/*
 * Runs a callback once a deadline has passed, by spawning a coroutine that sleeps first.
 */
#include "whatsapp_browser/lease_time.hpp"

#include <utility>

#include "foundation/app.hpp"

namespace korvel::whatsapp_browser {

namespace {

// By-value parameters live in the coroutine frame, so they outlast call_at.
Task<void> sleep_then(LeaseInstant deadline, std::function<void()> fire) {
  co_await Runtime::sleep_until(deadline);
  fire();
}

}  // namespace

void RuntimeLeaseTimers::call_at(App& app, LeaseInstant deadline, std::function<void()> fire) {
  app.runtime.spawn(sleep_then(deadline, std::move(fire)));
}

}  // namespace korvel::whatsapp_browser
