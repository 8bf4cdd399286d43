// The page calls a view has not answered yet, answered at once when its page
// is gone.

#include "bridge/calls_in_flight.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace korvel {
namespace {

TEST(CallsInFlight, APageThatIsGoneHasEveryUnansweredCallRejectedOnce) {
  CallsInFlight calls;
  std::vector<std::pair<int, CommandResult>> answers;
  auto answer_as = [&answers](int id) {
    return [&answers, id](const CommandResult& result) { answers.emplace_back(id, result); };
  };
  const auto first = calls.track(answer_as(1));
  (void)calls.track(answer_as(2));
  calls.done(first);  // answered by its command before the page went
  calls.done(first);  // a second report changes nothing

  calls.answer_all(page_gone_message);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].first, 2);
  EXPECT_EQ(answers[0].second, CommandResult(std::unexpected(std::string(page_gone_message))));
  EXPECT_EQ(calls.size(), 0u);

  // Nothing is answered twice, and calls of the page that came after are
  // left to their commands.
  calls.answer_all(page_gone_message);
  const auto later = calls.track(answer_as(3));
  EXPECT_EQ(answers.size(), 1u);
  EXPECT_EQ(calls.size(), 1u);
  calls.done(later);
  EXPECT_EQ(calls.size(), 0u);
}

TEST(CallsInFlight, AnAnswerMayReportItselfDoneAndTrackAnotherCall) {
  CallsInFlight calls;
  std::uint64_t ticket = 0;
  int answered = 0;
  ticket = calls.track([&](const CommandResult&) {
    ++answered;
    calls.done(ticket);  // what a real answer does
    (void)calls.track([](const CommandResult&) {});
  });
  calls.answer_all("gone");
  EXPECT_EQ(answered, 1);
  EXPECT_EQ(calls.size(), 1u);
}

}  // namespace
}  // namespace korvel
