// The lease over time: when profile stops answering, what each expiry step
// does after renewals and releases, and the runtime's own timers.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "pane_fakes.hpp"

namespace korvel::whatsapp_browser {
namespace {

using namespace testing_fakes;
using namespace std::chrono_literals;

TEST(Lease, ProfileAnswersStrictlyBeforeTheInstantAndTheExpiryStepClosesThePane) {
  PaneApp p;
  const LeaseInstant t0 = p.clock->now();
  ASSERT_TRUE(p.bind_granted(profile_a, 30000));
  auto pane = p.open_pane();
  EXPECT_EQ(p.timers->scheduled(), std::vector<LeaseInstant>{t0 + 30s});

  p.clock->set(t0 + 30s - 1ns);
  EXPECT_EQ(p.pane->profile(), profile_a);
  p.clock->set(t0 + 30s);
  EXPECT_EQ(p.pane->profile(), std::nullopt);
  // Lapsed: still in the slot, the pane still open, until the step runs.
  EXPECT_TRUE(p.pane->lease().has_value());
  EXPECT_EQ(pane->closes.load(), 0);

  p.expire_until(t0 + 30s);
  EXPECT_EQ(p.pane->lease(), std::nullopt);
  EXPECT_EQ(pane->closes.load(), 1);
  EXPECT_FALSE(p.pane->page_loaded()->load());
  EXPECT_EQ(p.pane->generation(), 0u);  // expiry is not a release
}

TEST(Lease, ALongerRenewalSurvivesTheFirstDeadline) {
  PaneApp p;
  const LeaseInstant t0 = p.clock->now();
  ASSERT_TRUE(p.bind_granted(profile_a, 60000));
  auto pane = p.open_pane();
  p.clock->set(t0 + 10s);
  ASSERT_TRUE(p.bind_granted(profile_a, 100000));
  EXPECT_EQ(p.timers->scheduled(), (std::vector<LeaseInstant>{t0 + 60s, t0 + 110s}));

  p.expire_until(t0 + 60s);
  EXPECT_EQ(p.pane->profile(), profile_a);
  EXPECT_EQ(pane->closes.load(), 0);

  p.expire_until(t0 + 110s);
  EXPECT_EQ(p.pane->lease(), std::nullopt);
  EXPECT_EQ(pane->closes.load(), 1);
}

TEST(Lease, AShorterRenewalEndsTheLeaseAtTheNewInstant) {
  PaneApp p;
  const LeaseInstant t0 = p.clock->now();
  ASSERT_TRUE(p.bind_granted(profile_a, 120000));
  auto pane = p.open_pane();
  p.clock->set(t0 + 1s);
  ASSERT_TRUE(p.bind_granted(profile_a, 30000));

  p.clock->set(t0 + 31s - 1ns);
  EXPECT_EQ(p.pane->profile(), profile_a);
  p.expire_until(t0 + 31s);
  EXPECT_EQ(p.pane->profile(), std::nullopt);
  EXPECT_EQ(p.pane->lease(), std::nullopt);
  EXPECT_EQ(pane->closes.load(), 1);

  // The first lease's step finds nothing left to do.
  ASSERT_TRUE(p.bind_granted(profile_a, 120000));  // until t0 + 151 s
  auto next = p.open_pane();
  p.expire_until(t0 + 120s);
  EXPECT_EQ(next->closes.load(), 0);
}

TEST(Lease, AnOlderStepLeavesALeaseOfAnotherProfileAlone) {
  PaneApp p;
  const LeaseInstant t0 = p.clock->now();
  ASSERT_TRUE(p.bind_granted(profile_a, 30000));
  p.clock->set(t0 + 5s);
  ASSERT_TRUE(p.bind_granted(profile_b, 60000));
  auto pane = p.open_pane();
  p.expire_until(t0 + 30s);
  EXPECT_EQ(p.pane->profile(), profile_b);
  EXPECT_EQ(pane->closes.load(), 0);
}

TEST(Lease, AStepAfterAReleaseOrAfterARebindOfALapsedLeaseKeepsWhatIsThere) {
  PaneApp p;
  const LeaseInstant t0 = p.clock->now();
  ASSERT_TRUE(p.bind_granted(profile_a, 30000));
  p.release();
  p.clock->set(t0 + 10s);
  ASSERT_TRUE(p.bind_granted(profile_a, 30000));  // until t0 + 40 s
  auto pane = p.open_pane();
  p.expire_until(t0 + 30s);
  EXPECT_EQ(pane->closes.load(), 0);

  // A lapsed lease renewed before its step ran.
  ASSERT_TRUE(p.bind_granted(profile_a, 30000));  // at t0 + 30 s: until t0 + 60 s
  p.clock->set(t0 + 90s);
  ASSERT_TRUE(p.bind_granted(profile_a, 30000));  // until t0 + 120 s
  p.expire_until(t0 + 90s);                       // the step of the lapsed lease
  EXPECT_EQ(p.pane->profile(), profile_a);
}

TEST(Lease, OneStepIsScheduledPerSuccessfulBindOnly) {
  PaneApp p;
  ASSERT_TRUE(p.bind_granted(profile_a, 30000));
  p.exchange->answer_with([](const std::string&) { return http(500, ""); });
  ASSERT_FALSE(p.bind());
  ASSERT_FALSE(p.bind("short"));
  ASSERT_TRUE(p.bind_granted(profile_a, 30000));
  EXPECT_EQ(p.timers->scheduled().size(), 2u);
}

TEST(RuntimeLeaseTimers, FireOnATaskThreadOnceTheDeadlineHasPassed) {
  PaneApp p;
  RuntimeLeaseTimers timers;
  std::promise<std::pair<LeaseInstant, std::thread::id>> fired;
  const LeaseInstant deadline = std::chrono::steady_clock::now() + 2ms;
  timers.call_at(p.app, deadline, [&] {
    fired.set_value({std::chrono::steady_clock::now(), std::this_thread::get_id()});
  });
  auto [at, thread] = fired.get_future().get();
  EXPECT_GE(at, deadline);
  EXPECT_NE(thread, std::this_thread::get_id());
}

}  // namespace
}  // namespace korvel::whatsapp_browser
