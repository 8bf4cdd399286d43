// whatsapp_bind from the page's side: which callers and tickets are refused
// before anything is sent, how each answer of the ERP server is read, and how
// the commit treats releases, navigation, the previous pane and broken locks.

#include <gtest/gtest.h>

#include <string>

#include "pane_fakes.hpp"
#include "support/erp_origin.hpp"
#include "support/param_names.hpp"

namespace korvel::whatsapp_browser {
namespace {

using namespace testing_fakes;
using testing_support::param_name;
using testing_support::spelled_param_name;
using namespace std::chrono_literals;

namespace m = contract::messages;

// A command's outcome as text, so a mismatch prints readably. Every refusal
// of whatsapp_bind is worded by the command, so it must be one of the
// messages of its row.
std::string outcome(const CommandResult& result) {
  if (result) return result->dump();
  EXPECT_TRUE(listed_for(contract::whatsapp_bind, result.error()));
  return "refused: " + result.error();
}
std::string refused(std::string_view message) { return "refused: " + std::string(message); }

struct CallerCase {
  std::string label;
  std::optional<std::string> url;
  std::string ticket;
  bool admitted;
  std::string ticket_is = "well_formed";  // for the case's name
};

class CallerAndTicket : public testing::TestWithParam<CallerCase> {};

TEST_P(CallerAndTicket, OnlyTheWorkspaceWithAWellFormedTicketReachesTheServer) {
  const CallerCase& c = GetParam();
  PaneApp p;
  p.exchange->answer_with([](const std::string&) { return http(200, grant(profile_a, 60000)); });
  auto caller = p.shell.add(c.label, c.url);
  CommandResult result = p.bind(c.ticket, caller);
  if (c.admitted) {
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, Json(nullptr));
    EXPECT_EQ(p.exchange->tickets(), std::vector<std::string>{c.ticket});
    EXPECT_EQ(p.pane->profile(), profile_a);
  } else {
    EXPECT_EQ(outcome(result), refused(m::bind_caller_refused));
    EXPECT_TRUE(p.exchange->tickets().empty()) << "a request was sent";
    EXPECT_EQ(p.pane->lease(), std::nullopt);
  }
}

const std::string t64 = good_ticket;

INSTANTIATE_TEST_SUITE_P(
    Table, CallerAndTicket,
    testing::Values(
        // Tickets: exactly 64 bytes of 0-9 and a-f.
        CallerCase{"main", erp("/whatsapp"), t64, true},
        CallerCase{"main", erp("/whatsapp"), std::string(64, 'f'), true, "all_f"},
        CallerCase{"main", erp("/whatsapp"), t64.substr(0, 63), false, "63_bytes"},
        CallerCase{"main", erp("/whatsapp"), t64 + "a", false, "65_bytes"},
        CallerCase{"main", erp("/whatsapp"), "", false, "empty"},
        CallerCase{"main", erp("/whatsapp"), "0123456789ABCDEF" + t64.substr(16), false, "upper_case_hex"},
        CallerCase{"main", erp("/whatsapp"), t64.substr(0, 63) + "A", false, "last_A"},
        CallerCase{"main", erp("/whatsapp"), t64.substr(0, 63) + "g", false, "last_g"},
        CallerCase{"main", erp("/whatsapp"), t64.substr(0, 63) + " ", false, "last_space"},
        CallerCase{"main", erp("/whatsapp"), t64.substr(0, 62) + "\xc3\xa9", false,
                   "last_e_acute"},  // 64 bytes
        // The workspace: trailing slashes, query and fragment do not matter.
        CallerCase{"main", erp("/whatsapp/"), t64, true}, CallerCase{"main", erp("/whatsapp///"), t64, true},
        CallerCase{"main", erp("/whatsapp?tab=chats#top"), t64, true},
        CallerCase{"main", "https://" + testing_support::erp_explicit_port_authority + "/whatsapp", t64,
                   true},
        // Anything else is not the workspace.
        CallerCase{"main", erp("/"), t64, false}, CallerCase{"main", erp("/login"), t64, false},
        CallerCase{"main", erp("/whatsapp/chat"), t64, false},
        CallerCase{"main", erp("/WhatsApp"), t64, false}, CallerCase{"main", erp("/whatsappx"), t64, false},
        CallerCase{"main", "https://" + testing_support::erp_other_port_authority + "/whatsapp", t64, false},
        CallerCase{"main", "http://" + testing_support::erp_authority + "/whatsapp", t64, false},
        CallerCase{"main", "https://user@" + testing_support::erp_authority + "/whatsapp", t64, false},
        CallerCase{"main", "https://:secret@" + testing_support::erp_authority + "/whatsapp", t64, false},
        CallerCase{"main", "https://other.korvel.test/whatsapp", t64, false},
        CallerCase{"main", std::string(config::whatsapp_origin) + "/whatsapp", t64, false},
        CallerCase{"main", std::nullopt, t64, false},  // the URL cannot be read
        CallerCase{"main", "not a url", t64, false},
        CallerCase{"korvel-whatsapp-web", erp("/whatsapp"), t64, false},
        CallerCase{"Main", erp("/whatsapp"), t64, false}, CallerCase{"main ", erp("/whatsapp"), t64, false}),
    testing_support::name_by<CallerCase>([](const CallerCase& c) {
      // The path of an ERP URL spelled out: the cases differ in its slashes.
      const std::string_view origin = config::erp_origin;
      const std::string url = c.url.value_or("no URL");
      const std::string where =
          url.starts_with(origin) ? "erp_" + spelled_param_name(url.substr(origin.size())) : param_name(url);
      return spelled_param_name(c.label) + "_" + where + "_" + c.ticket_is;
    }));

struct AnswerCase {
  std::string name;
  ExchangeResult answer;
  std::string expected;  // "" when the bind succeeds
  long lease_ms = 0;     // for a success: the lease granted
  std::string profile = profile_a;
};

class ServerAnswer : public testing::TestWithParam<AnswerCase> {};

TEST_P(ServerAnswer, IsReadInOrderAndAFailureChangesNothing) {
  const AnswerCase& c = GetParam();
  PaneApp p;
  // A live lease of another profile, so a failure can be seen to keep it.
  ASSERT_TRUE(p.bind_granted(profile_b, 60000));
  const std::optional<Lease> before = p.pane->lease();
  const std::uint64_t generation = p.pane->generation();
  auto pane = p.open_pane();
  p.clock->advance(1s);

  p.exchange->answer_with([&](const std::string&) { return c.answer; });
  CommandResult result = p.bind();

  if (c.expected.empty()) {
    ASSERT_TRUE(result) << c.name << ": " << result.error();
    EXPECT_EQ(*result, Json(nullptr));
    EXPECT_EQ(p.pane->lease(), (Lease{.profile = c.profile,
                                      .expires = p.clock->now() + std::chrono::milliseconds(c.lease_ms)}))
        << c.name;
    EXPECT_EQ(p.timers->scheduled().size(), 2u) << c.name;
    EXPECT_EQ(pane->closes.load(), 1) << c.name;  // another profile's pane is closed
  } else {
    EXPECT_EQ(outcome(result), refused(c.expected)) << c.name;
    EXPECT_EQ(p.pane->lease(), before) << c.name;
    EXPECT_EQ(p.timers->scheduled().size(), 1u) << c.name;
    EXPECT_EQ(pane->closes.load(), 0) << c.name;
    EXPECT_TRUE(p.pane->page_loaded()->load()) << c.name;
  }
  EXPECT_EQ(p.pane->generation(), generation) << c.name;
}

const std::string unavailable(m::bind_service_unavailable);
const std::string expired(m::bind_session_expired);
const std::string unreadable(m::bind_answer_unreadable);
const std::string bad_profile(m::bind_profile_invalid);
const std::string bad_lease(m::bind_lease_invalid);

std::string with_lease(std::string_view lease_json) {
  return R"({"profile":")" + profile_a + R"(","leaseMs":)" + std::string(lease_json) + "}";
}
std::string with_profile(std::string_view profile_json) {
  return R"({"profile":)" + std::string(profile_json) + R"(,"leaseMs":60000})";
}

INSTANTIATE_TEST_SUITE_P(
    Table, ServerAnswer,
    testing::Values(
        AnswerCase{"transport failure", std::unexpected(TransportFailure{"connection refused"}), unavailable},
        // Any status outside 200-299, whatever the body says.
        AnswerCase{"200", http(200, grant(profile_a, 60000)), "", 60000},
        AnswerCase{"201", http(201, grant(profile_a, 60000)), "", 60000},
        AnswerCase{"299", http(299, grant(profile_a, 60000)), "", 60000},
        AnswerCase{"199", http(199, grant(profile_a, 60000)), expired},
        AnswerCase{"300", http(300, grant(profile_a, 60000)), expired},
        AnswerCase{"302", http(302, grant(profile_a, 60000)), expired},
        AnswerCase{"401", http(401, grant(profile_a, 60000)), expired},
        AnswerCase{"403", http(403, "{}"), expired},
        AnswerCase{"500", http(500, grant(profile_a, 60000)), expired},
        AnswerCase{"503 broken body", http(503, std::nullopt), expired},
        // The body.
        AnswerCase{"body broken off", http(200, std::nullopt), unreadable},
        AnswerCase{"empty body", http(200, ""), unreadable},
        AnswerCase{"not JSON", http(200, "<html>ok</html>"), unreadable},
        AnswerCase{"truncated JSON", http(200, R"({"profile":")" + profile_a), unreadable},
        AnswerCase{"two values", http(200, grant(profile_a, 60000) + "{}"), unreadable},
        AnswerCase{"invalid UTF-8", http(200, "{\"x\":\"\xff\"," + grant(profile_a, 60000).substr(1)),
                   unreadable},
        AnswerCase{"surrounding white space", http(200, " \n" + grant(profile_a, 60000) + "\n"), "", 60000},
        // "profile".
        AnswerCase{"array", http(200, "[]"), bad_profile},
        AnswerCase{"string", http(200, R"("0123456789abcdef0123456789abcdef")"), bad_profile},
        AnswerCase{"null", http(200, "null"), bad_profile},
        AnswerCase{"no profile", http(200, R"({"leaseMs":60000})"), bad_profile},
        AnswerCase{"profile null", http(200, with_profile("null")), bad_profile},
        AnswerCase{"profile number", http(200, with_profile("12345678901234567890123456789012")),
                   bad_profile},
        AnswerCase{"profile upper case", http(200, with_profile(R"("0123456789ABCDEF0123456789abcdef")")),
                   bad_profile},
        AnswerCase{"profile 31", http(200, with_profile('"' + profile_a.substr(1) + '"')), bad_profile},
        AnswerCase{"profile 33", http(200, with_profile('"' + profile_a + "0\"")), bad_profile},
        AnswerCase{"profile not hex", http(200, with_profile('"' + profile_a.substr(1) + "g\"")),
                   bad_profile},
        AnswerCase{"profile escaped", http(200, with_profile('"' + profile_a.substr(1) + "\\u0061\"")), "",
                   60000, profile_a.substr(1) + "a"},
        AnswerCase{"both bad", http(200, R"({"profile":"x","leaseMs":"x"})"), bad_profile},
        // "leaseMs": an integer from 30000 to 120000.
        AnswerCase{"30000", http(200, with_lease("30000")), "", 30000},
        AnswerCase{"120000", http(200, with_lease("120000")), "", 120000},
        AnswerCase{"29999", http(200, with_lease("29999")), bad_lease},
        AnswerCase{"120001", http(200, with_lease("120001")), bad_lease},
        AnswerCase{"0", http(200, with_lease("0")), bad_lease},
        AnswerCase{"-1", http(200, with_lease("-1")), bad_lease},
        AnswerCase{"60000.0", http(200, with_lease("60000.0")), bad_lease},
        AnswerCase{"6e4", http(200, with_lease("6e4")), bad_lease},
        AnswerCase{"string 60000", http(200, with_lease(R"("60000")")), bad_lease},
        AnswerCase{"null lease", http(200, with_lease("null")), bad_lease},
        AnswerCase{"true", http(200, with_lease("true")), bad_lease},
        AnswerCase{"2^64", http(200, with_lease("18446744073709551616")), bad_lease},
        AnswerCase{"2^64 + 60000", http(200, with_lease("18446744073709611616")), bad_lease},
        AnswerCase{"no lease", http(200, R"({"profile":")" + profile_a + R"("})"), bad_lease},
        AnswerCase{
            "other members ignored",
            http(200, R"({"note":[1,{"a":null}],"profile":")" + profile_a + R"(","leaseMs":45000,"x":1})"),
            "", 45000}),
    testing_support::name_by<AnswerCase>([](const AnswerCase& c) { return param_name(c.name); }));

TEST(Bind, AReleaseDuringTheExchangeMakesTheLateAnswerFail) {
  PaneApp p;
  ASSERT_TRUE(p.bind_granted(profile_a, 60000));
  auto pane = p.open_pane();
  p.exchange->answer_with([&](const std::string&) {
    p.pane->release_soon();
    return http(200, grant(profile_a, 60000));
  });
  EXPECT_EQ(outcome(p.bind()), refused(m::bind_session_switched));
  EXPECT_EQ(p.pane->lease(), std::nullopt);
  EXPECT_EQ(p.pane->generation(), 1u);          // the release's own increment, nothing more
  EXPECT_EQ(p.timers->scheduled().size(), 1u);  // the first bind's only
  EXPECT_EQ(pane->closes.load(), 1);            // closed by the release
}

TEST(Bind, NavigatingAwayDuringTheExchangeFailsOnTheWorkspaceCheck) {
  PaneApp p;
  p.exchange->answer_with([&](const std::string&) {
    // What the navigation hook does for another ERP page.
    p.main->navigate(erp("/orders"));
    p.pane->release_soon();
    return http(200, grant(profile_a, 60000));
  });
  EXPECT_EQ(outcome(p.bind()), refused(m::bind_left_workspace));
  EXPECT_EQ(p.pane->lease(), std::nullopt);
  EXPECT_TRUE(p.timers->scheduled().empty());
}

TEST(Bind, LeavingAndReturningDuringTheExchangeFailsOnTheRelease) {
  PaneApp p;
  p.exchange->answer_with([&](const std::string&) {
    p.main->navigate(erp("/orders"));
    p.pane->release_soon();
    p.main->navigate(erp("/whatsapp"));
    return http(200, grant(profile_a, 60000));
  });
  EXPECT_EQ(outcome(p.bind()), refused(m::bind_session_switched));
  EXPECT_EQ(p.pane->lease(), std::nullopt);
}

TEST(Bind, TheSameProfileKeepsThePaneAndAnotherProfileClosesIt) {
  PaneApp p;
  ASSERT_TRUE(p.bind_granted(profile_a, 60000));
  auto pane = p.open_pane();

  p.clock->advance(20s);
  ASSERT_TRUE(p.bind_granted(profile_a, 30000));
  EXPECT_EQ(pane->hides.load(), 0);
  EXPECT_EQ(pane->closes.load(), 0);
  EXPECT_TRUE(p.pane->page_loaded()->load());
  EXPECT_EQ(p.pane->lease(), (Lease{.profile = profile_a, .expires = p.clock->now() + 30s}));

  ASSERT_TRUE(p.bind_granted(profile_b, 60000));
  EXPECT_EQ(pane->closes.load(), 1);
  EXPECT_FALSE(p.pane->page_loaded()->load());
  EXPECT_EQ(p.shell.find(pane_label), nullptr);
  EXPECT_EQ(p.pane->profile(), profile_b);
}

TEST(Bind, ALapsedLeaseOfTheSameProfileStillKeepsThePane) {
  PaneApp p;
  ASSERT_TRUE(p.bind_granted(profile_a, 30000));
  auto pane = p.open_pane();
  p.clock->advance(31s);  // lapsed; its expiry step has not run
  ASSERT_EQ(p.pane->profile(), std::nullopt);
  ASSERT_TRUE(p.bind_granted(profile_a, 30000));
  EXPECT_EQ(pane->closes.load(), 0);
  EXPECT_EQ(p.pane->profile(), profile_a);
}

TEST(Bind, ABindIntoAnEmptySlotClosesAPaneLeftOver) {
  PaneApp p;
  ASSERT_TRUE(p.bind_granted(profile_a, 60000));
  auto pane = p.open_pane();
  // A release whose close fails leaves the pane without a lease.
  pane->close_error = "the window is busy";
  p.release();
  ASSERT_EQ(p.pane->lease(), std::nullopt);
  pane->close_error.reset();
  ASSERT_TRUE(p.bind_granted(profile_a, 60000));
  EXPECT_EQ(pane->closes.load(), 2);
  EXPECT_EQ(p.shell.find(pane_label), nullptr);
}

TEST(Bind, AFailureToCloseThePreviousPaneKeepsTheOldLease) {
  PaneApp p;
  ASSERT_TRUE(p.bind_granted(profile_a, 60000));
  const std::optional<Lease> before = p.pane->lease();
  auto pane = p.open_pane();
  pane->hide_error = "hide refused";  // ignored
  pane->close_error = "the window is gone";

  EXPECT_EQ(outcome(p.bind_granted(profile_b, 60000)), refused(m::bind_close_failed));
  EXPECT_EQ(p.pane->lease(), before);
  EXPECT_EQ(p.pane->generation(), 0u);
  EXPECT_EQ(p.timers->scheduled().size(), 1u);
  // The pane was asked to hide before closing failed, and counts as not loaded.
  EXPECT_EQ(pane->hides.load(), 1);
  EXPECT_FALSE(p.pane->page_loaded()->load());
}

TEST(Bind, AStepThatEndsAbnormallyLeavesThePaneUnusable) {
  PaneApp p;
  ASSERT_TRUE(p.bind_granted(profile_a, 60000));
  auto pane = p.open_pane();
  // A view action ends abnormally in the middle of its step.
  pane->throw_on_hide = true;
  EXPECT_THROW(run(p.runtime, whatsapp_view(CommandContext{.caller = p.main, .app = p.app},
                                            WhatsappViewArgs{.action = "hide"})),
               std::runtime_error);
  pane->throw_on_hide = false;
  EXPECT_TRUE(p.pane->unusable());

  EXPECT_EQ(outcome(p.bind_granted(profile_b, 60000)), refused(m::browser_failed));
  EXPECT_EQ(p.exchange->tickets().size(), 1u);  // the server is not asked
  EXPECT_EQ(p.pane->profile(), profile_a);
  // Nothing else changes the pane any more: release and expiry do nothing.
  p.release();
  EXPECT_EQ(p.pane->generation(), 0u);
  p.expire_until(p.clock->now() + 1h);
  EXPECT_EQ(pane->closes.load(), 0);
  EXPECT_TRUE(p.pane->page_loaded()->load());
  EXPECT_EQ(p.pane->lease()->profile, profile_a);
}

TEST(Bind, AReleaseThatEndsAbnormallyLeavesThePaneUnusable) {
  PaneApp p;
  ASSERT_TRUE(p.bind_granted(profile_a, 60000));
  auto pane = p.open_pane();
  pane->throw_on_hide = true;
  EXPECT_THROW(p.release(), std::runtime_error);
  pane->throw_on_hide = false;
  EXPECT_EQ(outcome(p.bind_granted(profile_a, 60000)), refused(m::browser_failed));
  EXPECT_EQ(p.pane->generation(), 1u);
}

TEST(Bind, AClockThatBreaksDownOutsideAStepChangesNothingAndInsideOneStopsThePane) {
  PaneApp p;
  ASSERT_TRUE(p.bind_granted(profile_a, 60000));
  auto pane = p.open_pane();
  p.clock->throw_once();
  EXPECT_THROW((void)p.pane->profile(), std::runtime_error);
  EXPECT_EQ(p.pane->profile(), profile_a);
  ASSERT_TRUE(p.bind_granted(profile_a, 60000));

  // The expiry step reads the clock.
  const LeaseInstant due = p.clock->now() + 60s;
  p.clock->throw_once();
  p.expire_until(due);
  EXPECT_TRUE(p.pane->unusable());
  EXPECT_EQ(outcome(p.bind_granted(profile_a, 60000)), refused(m::browser_failed));
  EXPECT_EQ(pane->closes.load(), 0);
}

TEST(Release, WithNoPaneAndNoLeaseOnlyIncrementsTheGeneration) {
  PaneApp p;
  p.release();
  p.release();
  EXPECT_EQ(p.pane->generation(), 2u);
  EXPECT_EQ(p.pane->lease(), std::nullopt);
  EXPECT_EQ(p.main->hides.load() + p.main->closes.load(), 0);
}

TEST(Release, DropsTheLeaseAndClosesThePane) {
  PaneApp p;
  ASSERT_TRUE(p.bind_granted(profile_a, 60000));
  auto pane = p.open_pane();
  pane->hide_error = "hide refused";
  pane->close_error = "close refused";  // absorbed
  p.release();
  EXPECT_EQ(p.pane->lease(), std::nullopt);
  EXPECT_EQ(p.pane->profile(), std::nullopt);
  EXPECT_EQ(p.pane->generation(), 1u);
  EXPECT_EQ(pane->hides.load(), 1);
  EXPECT_EQ(pane->closes.load(), 1);
  EXPECT_FALSE(p.pane->page_loaded()->load());
}

TEST(ClosePane, HidesThenClosesAndAnswersOnlyTheCloseErrorKeepingThatView) {
  PaneApp p;
  auto close = [](PaneState& state) { return state.close_view(); };
  auto view_kept = [](PaneState& state) { return state.view() != nullptr; };
  EXPECT_TRUE(*run(p.runtime, p.pane->in_order(close)));  // no pane: success

  ASSERT_TRUE(p.bind_granted(profile_a, 60000));
  auto pane = p.open_pane();
  pane->hide_error = "hide refused";
  pane->close_error = "close refused";
  EXPECT_EQ(*run(p.runtime, p.pane->in_order(close)),
            (std::expected<void, std::string>(std::unexpected("close refused"))));
  EXPECT_FALSE(p.pane->page_loaded()->load());
  EXPECT_EQ(pane->hides.load(), 1);
  EXPECT_EQ(pane->closes.load(), 1);
  EXPECT_TRUE(*run(p.runtime, p.pane->in_order(view_kept)));

  pane->close_error.reset();
  EXPECT_TRUE(*run(p.runtime, p.pane->in_order(close)));
  EXPECT_EQ(p.shell.find(pane_label), nullptr);
  EXPECT_FALSE(*run(p.runtime, p.pane->in_order(view_kept)));
  EXPECT_EQ(p.main->closes.load(), 0);
}

TEST(BrowserPane, TheClientsPaneStartsUnbound) {
  Runtime runtime(1, 1);
  auto made = BrowserPane::create(std::make_shared<FakeExchange>(), runtime);
  BrowserPane& pane = *made;
  EXPECT_EQ(pane.profile(), std::nullopt);
  EXPECT_EQ(pane.lease(), std::nullopt);
  EXPECT_EQ(pane.generation(), 0u);
  EXPECT_FALSE(pane.page_loaded()->load());
}

}  // namespace
}  // namespace korvel::whatsapp_browser
