// Binds, releases, expiry steps, view actions and profile reads racing each
// other on many threads. Run under ThreadSanitizer; besides the sanitizer's
// own findings, the pane invariant is checked throughout: a pane that exists
// while a lease is live belongs to that lease's profile.

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "../pane_fakes.hpp"
#include "whatsapp_browser/view.hpp"

namespace korvel::whatsapp_browser {
namespace {

using namespace testing_fakes;
using namespace std::chrono_literals;

TEST(LeaseRaces, BindsReleasesExpiryAndViewsKeepThePaneWithItsProfile) {
  PaneApp p;
  const std::string ticket_a(64, 'a');
  const std::string ticket_b(64, 'b');
  std::atomic<long> lease_ms{30000};
  p.exchange->answer_with([&](const std::string& ticket) {
    // Each answer is a fresh lease of 30 to 120 seconds.
    const long ms = 30000 + lease_ms.fetch_add(7919) % 90001;
    return http(200, grant(ticket == ticket_a ? profile_a : profile_b, ms));
  });

  constexpr int binders = 4;
  constexpr int binds_each = 150;
  constexpr int releases = 300;
  std::atomic<bool> done{false};
  std::atomic<int> violations{0};
  std::atomic<int> unexpected_answers{0};
  std::atomic<int> committed{0};

  std::vector<std::thread> threads;
  for (int b = 0; b < binders; ++b) {
    threads.emplace_back([&, b] {
      for (int i = 0; i < binds_each; ++i) {
        CommandResult result = p.bind((i + b) % 3 == 0 ? ticket_b : ticket_a);
        if (result)
          committed.fetch_add(1);
        else if (result.error() != "岚舟会话已切换，请重新连接。")
          unexpected_answers.fetch_add(1);
      }
    });
  }
  std::thread releaser([&] {
    for (int i = 0; i < releases; ++i) {
      if (i % 2 == 0) {
        p.release();
      } else {
        // As the navigation hook does: queued, and nobody waits for it.
        release_pane(p.app);
      }
      std::this_thread::yield();
    }
  });
  std::thread expiry([&] {
    std::minstd_rand random(7);
    while (!done.load()) {
      p.timers->run_until(p.clock->now() + std::chrono::milliseconds(random() % 20000));
      std::this_thread::yield();
    }
  });
  std::thread viewer([&] {
    // The pane's "show", and a step that looks at what it left: a pane and a
    // live lease of another profile must never be there together.
    auto check = [&](PaneState& state) {
      const std::optional<std::string> profile = state.live_profile();
      if (state.view() == nullptr || !profile) return;
      if (p.shell.store_of(state.view().get()) != uuid_text(*data_store_identifier(*profile)))
        violations.fetch_add(1);
    };
    while (!done.load()) {
      (void)run(p.runtime, whatsapp_view(CommandContext{.caller = p.main, .app = p.app},
                                         WhatsappViewArgs{
                                             .action = "show", .x = 0, .y = 0, .width = 300, .height = 200}));
      if (!run(p.runtime, p.pane->in_order(check))) {
        violations.fetch_add(1);
        return;
      }
      (void)p.pane->page_loaded()->load(std::memory_order_relaxed);
    }
  });
  std::thread reader([&] {
    while (!done.load()) {
      if (auto profile = p.pane->profile()) {
        if (*profile != profile_a && *profile != profile_b) violations.fetch_add(1);
      }
      (void)p.pane->lease();
      (void)p.pane->generation();
    }
  });

  for (auto& t : threads) t.join();
  releaser.join();
  done.store(true);
  expiry.join();
  viewer.join();
  reader.join();
  p.settle();

  EXPECT_EQ(violations.load(), 0);
  EXPECT_EQ(unexpected_answers.load(), 0);
  EXPECT_GT(committed.load(), 0);
  EXPECT_EQ(p.pane->generation(), static_cast<std::uint64_t>(releases));

  // Quiet again: one release leaves nothing behind.
  p.release();
  EXPECT_EQ(p.pane->lease(), std::nullopt);
  EXPECT_EQ(p.shell.find(pane_label), nullptr);
}

TEST(LeaseRaces, ConcurrentBindsOfOneProfileAllCommitAndKeepThePane) {
  PaneApp p;
  p.exchange->answer_with([](const std::string&) { return http(200, grant(profile_a, 60000)); });
  ASSERT_TRUE(p.bind());
  auto pane = p.open_pane();
  std::vector<std::thread> threads;
  std::atomic<int> committed{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        if (p.bind()) committed.fetch_add(1);
      }
    });
  }
  std::thread ticking([&] {
    for (int i = 0; i < 200; ++i) p.clock->advance(1ms);
  });
  for (auto& t : threads) t.join();
  ticking.join();
  EXPECT_EQ(committed.load(), 200);
  EXPECT_EQ(p.timers->scheduled().size(), 201u);
  EXPECT_EQ(pane->closes.load(), 0);  // the same profile never closes its pane
  EXPECT_EQ(p.pane->profile(), profile_a);
}

}  // namespace
}  // namespace korvel::whatsapp_browser
