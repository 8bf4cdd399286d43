#pragma once

// Stand-ins for the clock, the timers and the ERP server, so the pane's
// binding and lease run without a network or waiting; the shell and web view
// fakes are the shared ones of support/fakes.hpp.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "config.hpp"
#include "foundation/app.hpp"
#include "foundation/page_contract.hpp"
#include "support/fakes.hpp"
#include "support/run_task.hpp"
#include "whatsapp_browser/assist.hpp"
#include "whatsapp_browser/bind.hpp"
#include "whatsapp_browser/browser_pane.hpp"
#include "whatsapp_browser/view.hpp"

namespace korvel::whatsapp_browser::testing_fakes {

inline std::string erp(std::string_view path) { return std::string(config::erp_origin) + std::string(path); }

// Whether `message` is one of the messages the row of `command` lists in the
// page contract: every refusal a command words itself must be, since the
// guide and the declarations promise pages exactly those.
inline testing::AssertionResult listed_for(const contract::Command& command, std::string_view message) {
  for (std::string_view listed : command.messages)
    if (listed == message) return testing::AssertionSuccess();
  return testing::AssertionFailure() << '"' << message << "\" is not one of the messages of " << command.name;
}

using korvel::testing_fakes::FakeShell;
using korvel::testing_fakes::FakeWebView;
using korvel::testing_fakes::RecordingLauncher;

// A clock that moves only when told to. It can be told to break down once,
// to stand for a holder of the lease slot that ends abnormally.
class FakeClock : public LeaseClock {
 public:
  LeaseInstant now() const override {
    if (throw_once_.exchange(false)) throw std::runtime_error("the clock broke down");
    return LeaseInstant(LeaseInstant::duration(ticks_.load()));
  }
  void set(LeaseInstant t) { ticks_.store(t.time_since_epoch().count()); }
  void advance(std::chrono::nanoseconds by) { ticks_.fetch_add(by.count()); }
  void throw_once() { throw_once_.store(true); }

  static LeaseInstant start() { return LeaseInstant(std::chrono::hours(1000)); }

 private:
  std::atomic<LeaseInstant::rep> ticks_{start().time_since_epoch().count()};
  mutable std::atomic<bool> throw_once_{false};
};

// Timers that fire when the test moves the clock past their deadline, on the
// thread that moves it.
class FakeTimers : public LeaseTimers {
 public:
  explicit FakeTimers(std::shared_ptr<FakeClock> clock) : clock_(std::move(clock)) {}

  void call_at(App&, LeaseInstant deadline, std::function<void()> fire) override {
    std::lock_guard lock(mutex_);
    pending_.push_back({deadline, std::move(fire)});
    scheduled_.push_back(deadline);
  }

  // Sets the clock to `t`, then fires every timer due by then, earliest first.
  void run_until(LeaseInstant t) {
    clock_->set(t);
    std::vector<Entry> due;
    {
      std::lock_guard lock(mutex_);
      auto split = std::stable_partition(pending_.begin(), pending_.end(),
                                         [t](const Entry& e) { return e.deadline > t; });
      due.assign(std::make_move_iterator(split), std::make_move_iterator(pending_.end()));
      pending_.erase(split, pending_.end());
    }
    std::stable_sort(due.begin(), due.end(),
                     [](const Entry& a, const Entry& b) { return a.deadline < b.deadline; });
    for (Entry& e : due) e.fire();
  }

  // Every deadline ever scheduled, in the order of scheduling.
  std::vector<LeaseInstant> scheduled() {
    std::lock_guard lock(mutex_);
    return scheduled_;
  }

 private:
  struct Entry {
    LeaseInstant deadline;
    std::function<void()> fire;
  };
  std::shared_ptr<FakeClock> clock_;
  std::mutex mutex_;
  std::vector<Entry> pending_;
  std::vector<LeaseInstant> scheduled_;
};

// The ERP server's bind endpoint. `answer` runs on the command's task thread
// while the bind waits for it, so a test can act "during" the exchange.
class FakeExchange : public TicketExchange {
 public:
  using Answer = std::function<ExchangeResult(const std::string& ticket)>;

  Task<ExchangeResult> post(AppRef, std::string ticket) override {
    Answer answer;
    {
      std::lock_guard lock(mutex_);
      tickets_.push_back(ticket);
      answer = answer_;
    }
    co_return answer ? answer(ticket) : ExchangeResult(std::unexpected(TransportFailure{"no answer set"}));
  }

  void answer_with(Answer answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
  }
  std::vector<std::string> tickets() {
    std::lock_guard lock(mutex_);
    return tickets_;
  }

 private:
  std::mutex mutex_;
  Answer answer_;
  std::vector<std::string> tickets_;
};

inline ExchangeResult http(long status, std::optional<std::string> body) {
  return ExchangeResponse{.status = status, .body = std::move(body)};
}

inline std::string grant(std::string_view profile, long lease_ms) {
  return R"({"profile":")" + std::string(profile) + R"(","leaseMs":)" + std::to_string(lease_ms) + "}";
}

inline const std::string profile_a = "0123456789abcdef0123456789abcdef";
inline const std::string profile_b = "fedcba9876543210fedcba9876543210";
inline const std::string good_ticket = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

using testing_support::run;

// The shared fake shell, which also remembers the data store each child web
// view was made for, so a test can tell which profile a pane belongs to.
class PaneShell : public FakeShell {
 public:
  std::expected<std::shared_ptr<WebView>, std::string> add_child_web_view(
      ChildWebViewRequest request) override {
    std::string store = request.data_store.value_or("");
    auto made = FakeShell::add_child_web_view(std::move(request));
    if (made) {
      std::lock_guard lock(stores_mutex_);
      stores_[made->get()] = std::move(store);
    }
    return made;
  }
  // The data store `view` was made with; "" for none or a view it did not make.
  std::string store_of(const WebView* view) {
    std::lock_guard lock(stores_mutex_);
    auto it = stores_.find(view);
    return it == stores_.end() ? std::string() : it->second;
  }

 private:
  std::mutex stores_mutex_;
  std::map<const WebView*, std::string> stores_;
};

// A running application whose managed pane has fake parts, with the main web
// view on the workspace page.
struct PaneApp {
  PaneShell shell;
  RecordingLauncher launcher;
  Runtime runtime{2, 2};
  App app{shell, runtime, launcher, {}};
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<FakeTimers> timers = std::make_shared<FakeTimers>(clock);
  std::shared_ptr<FakeExchange> exchange = std::make_shared<FakeExchange>();
  std::shared_ptr<BrowserPane> pane = std::make_shared<BrowserPane>(BrowserPane::Parts{
      .exchange = exchange, .clock = clock, .timers = timers, .executor = runtime.executor()});
  std::shared_ptr<FakeWebView> main = shell.add("main", erp("/whatsapp"));

  PaneApp() { app.state.manage(pane); }

  CommandResult bind(std::string ticket = good_ticket, std::shared_ptr<WebView> caller = nullptr) {
    if (caller == nullptr) caller = main;
    return run(runtime, whatsapp_bind(CommandContext{.caller = std::move(caller), .app = app},
                                      WhatsappBindArgs{.ticket = std::move(ticket)}));
  }

  // Binds `profile` for `lease_ms` with a server that grants it.
  CommandResult bind_granted(const std::string& profile, long lease_ms) {
    exchange->answer_with([=](const std::string&) { return http(200, grant(profile, lease_ms)); });
    return bind();
  }

  // Makes the pane as the workspace page does, with a "show" under the live
  // lease, and lets its page finish loading.
  std::shared_ptr<FakeWebView> open_pane() {
    const std::size_t made_before = shell.child_requests().size();
    CommandResult shown =
        run(runtime,
            whatsapp_view(CommandContext{.caller = main, .app = app},
                          WhatsappViewArgs{.action = "show", .x = 0, .y = 0, .width = 300, .height = 200}));
    const auto requests = shell.child_requests();
    if (!shown || requests.size() != made_before + 1)
      throw std::runtime_error("no pane was made: " + (shown ? shown->dump() : shown.error()));
    requests.back().page_load(ChildWebViewRequest::LoadEvent::finished,
                              std::string(config::whatsapp_origin) + "/");
    settle();
    return shell.find(pane_label);
  }

  // Waits until every step of the pane queued so far has run.
  void settle() {
    auto nothing = [](PaneState&) {};
    (void)run(runtime, pane->in_order(nothing));
  }

  // Queues a release and waits for it.
  void release() { run(runtime, pane->release()); }

  // Fires the lease timers due by `t`, and waits for the expiry steps they queued.
  void expire_until(LeaseInstant t) {
    timers->run_until(t);
    settle();
  }
};

}  // namespace korvel::whatsapp_browser::testing_fakes
