// Everything done to the pane on a runtime with only two task threads: binds,
// releases and view actions started together all get their answer, whatever
// the order in which they reach the pane.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "pane_fakes.hpp"

namespace korvel::whatsapp_browser {
namespace {

using namespace testing_fakes;
using namespace std::chrono_literals;
using testing_support::start;

// Far beyond what the rounds take; it only turns a pane that is stuck for
// good into a failure instead of a run that never ends.
constexpr auto stuck_after = 60s;

TEST(PaneOrder, BindsReleasesAndViewActionsOnTwoTaskThreadsAllAnswer) {
  // Not freed when the pane gets stuck: its task threads would never finish.
  auto* p = new PaneApp;
  p->exchange->answer_with([](const std::string&) { return http(200, grant(profile_a, 60000)); });
  ASSERT_TRUE(p->bind());

  const auto command = [p](auto body, auto args) {
    return start(p->runtime, body(CommandContext{.caller = p->main, .app = p->app}, std::move(args)));
  };
  const WhatsappViewArgs show{.action = "show", .x = 0, .y = 0, .width = 300, .height = 200};
  constexpr int rounds = 200;
  const auto deadline = std::chrono::steady_clock::now() + stuck_after;
  for (int round = 0; round < rounds; ++round) {
    // Queued all at once, so the two threads meet every order of them.
    std::vector<std::future<CommandResult>> answers;
    for (int i = 0; i < 4; ++i) {
      answers.push_back(command(whatsapp_bind, WhatsappBindArgs{.ticket = good_ticket}));
      answers.push_back(command(whatsapp_view, WhatsappViewArgs{.action = "release"}));
      answers.push_back(command(whatsapp_view, show));
      answers.push_back(command(whatsapp_view, WhatsappViewArgs{.action = "hide"}));
    }
    int unanswered = 0;
    for (auto& answer : answers)
      if (answer.wait_until(deadline) != std::future_status::ready) ++unanswered;
    if (unanswered > 0) {
      ADD_FAILURE() << "the pane is stuck in round " << round << ": " << unanswered << " of "
                    << answers.size() << " commands never answered";
      return;  // `p` is left to its blocked threads
    }
    for (auto& answer : answers) (void)answer.get();
  }
  // Quiet again: one more release leaves neither lease nor pane.
  EXPECT_EQ(command(whatsapp_view, WhatsappViewArgs{.action = "release"}).get(), Json(false));
  EXPECT_EQ(p->pane->lease(), std::nullopt);
  EXPECT_EQ(p->shell.find(pane_label), nullptr);
  delete p;
}

}  // namespace
}  // namespace korvel::whatsapp_browser
