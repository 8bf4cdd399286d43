// Which page may call which command, and what the page hears when it may not.

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "client/commands.hpp"
#include "config.hpp"
#include "support/erp_origin.hpp"
#include "support/fakes.hpp"
#include "support/param_names.hpp"

namespace korvel {
namespace {

using testing_fakes::FakeApp;
using testing_fakes::FakeWebView;

const std::string erp(config::erp_origin);
const std::string erp_host = testing_support::erp_authority;

struct PermissionCase {
  std::string label;
  std::optional<std::string> url;
  bool saved_logins;  // the four saved-login commands
  bool whatsapp;      // the three WhatsApp commands
};

class Permission : public testing::TestWithParam<PermissionCase> {};

TEST_P(Permission, AdmitsOnlyTheMainWindowOnItsErpPaths) {
  const PermissionCase& c = GetParam();
  FakeWebView caller(c.label, c.url);
  for (const Command& command : commands()) {
    std::string_view name = command.name;
    bool expected = name.starts_with("saved_") ? c.saved_logins : c.whatsapp;
    EXPECT_EQ(command_admitted(name, caller), expected)
        << name << " from " << c.label << " at " << c.url.value_or("<no url>");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Permission,
    testing::Values(
        PermissionCase{"main", erp + "/login", true, true},
        PermissionCase{"main", erp + "/login?next=%2F#top", true, true},
        PermissionCase{"main", erp + "/change-password", true, true},
        PermissionCase{"main", "https://" + testing_support::erp_explicit_port_authority + "/login", true,
                       true},
        PermissionCase{"main", erp + "/login/", false, true},
        PermissionCase{"main", erp + "/Login", false, true}, PermissionCase{"main", erp + "/", false, true},
        PermissionCase{"main", erp + "/whatsapp", false, true},
        PermissionCase{"main", erp + "/a/b/c", false, true},
        PermissionCase{"main", "https://" + testing_support::erp_other_port_authority + "/login", false,
                       false},
        PermissionCase{"main", "http://" + erp_host + "/login", false, false},
        PermissionCase{"main", "https://other." + erp_host + "/login", false, false},
        PermissionCase{"main", "https://wa.example.org/login", false, false},
        PermissionCase{"main", "https://user@" + erp_host + "/login", false, false},
        PermissionCase{"main", "https://user:pw@" + erp_host + "/whatsapp", false, false},
        PermissionCase{"main", "about:blank", false, false},
        PermissionCase{"main", std::nullopt, false, false}, PermissionCase{"main", "not a url", false, false},
        PermissionCase{"korvel-whatsapp-web", erp + "/login", false, false},
        PermissionCase{"popup", erp + "/whatsapp", false, false}),
    testing_support::name_by<PermissionCase>([](const PermissionCase& c) {
      return testing_support::param_name(c.label + " " + c.url.value_or("no URL"));
    }));

TEST(Permission, RefusesNamesOutsideTheTable) {
  FakeWebView caller("main", erp + "/login");
  for (const char* name : {"plugin:window|close", "Saved_logins", "saved_logins ", "", "whatsapp"})
    EXPECT_FALSE(command_admitted(name, caller)) << name;
}

TEST(CallPath, RefusalsAndDecodingFailuresAnswerOnceWithTheirText) {
  FakeApp fake;
  auto login = std::make_shared<FakeWebView>("main", erp + "/login");
  auto login_slash = std::make_shared<FakeWebView>("main", erp + "/login/");
  auto popup = std::make_shared<FakeWebView>("popup", erp + "/login");

  EXPECT_EQ(fake.call("saved_login_read", Json::object({{"email", "a@b.c"}}), login_slash).error(),
            "Command saved_login_read not allowed by ACL");
  EXPECT_EQ(fake.call("saved_logins", nullptr, popup).error(), "Command saved_logins not allowed by ACL");
  EXPECT_EQ(fake.call("open_devtools", nullptr, login).error(), "Command open_devtools not allowed by ACL");
  EXPECT_EQ(fake.call("saved_logins", nullptr, nullptr).error(), "Command saved_logins not allowed by ACL");
  EXPECT_EQ(fake.call("saved_login_read", Json::object(), login).error(),
            "invalid args `email` for command `saved_login_read`: command saved_login_read missing required "
            "key email");
  EXPECT_EQ(fake.call("whatsapp_view", Json::parse(R"({"action":"show","covers":[[1,2,3]]})"), login).error(),
            "invalid args `covers` for command `whatsapp_view`: invalid length 3, expected an array of "
            "exactly four numbers");
}

TEST(CallPath, ManyOverlappingCallsEachAnswerOnce) {
  FakeApp fake;
  auto login = std::make_shared<FakeWebView>("main", erp + "/login");
  std::vector<std::thread> callers;
  std::atomic<int> answered{0};
  for (int i = 0; i < 16; ++i)
    callers.emplace_back([&] {
      auto result = fake.call("saved_login_read", Json::object(), login);
      if (!result && result.error().starts_with("invalid args `email`")) answered.fetch_add(1);
    });
  for (auto& t : callers) t.join();
  EXPECT_EQ(answered.load(), 16);
}

// Command bodies that end at once or after suspending, with a result or a throw.
Task<CommandResult> result_at_once(CommandContext, Json) { co_return Json("at once"); }
Task<CommandResult> result_later(CommandContext, Json) {
  co_await Runtime::sleep_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(2));
  co_return Json("later");
}
Task<CommandResult> throw_at_once(CommandContext, Json) {
  throw std::runtime_error("body failed");
  co_return Json();
}
Task<CommandResult> throw_later(CommandContext, Json) {
  co_await Runtime::sleep_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(2));
  throw std::runtime_error("body failed");
}

TEST(CallPath, TheCallTaskAnswersOnceWithTheBodysResultOrItsFailure) {
  struct Case {
    const char* body;
    Task<CommandResult> (*run)(CommandContext, Json);
    CommandResult expected;
  };
  const Case cases[] = {
      {"result at once", result_at_once, Json("at once")},
      {"result later", result_later, Json("later")},
      {"throw at once", throw_at_once, std::unexpected("Command saved_logins failed")},
      {"throw later", throw_later, std::unexpected("Command saved_logins failed")},
  };
  FakeApp fake;
  for (const Case& c : cases) {
    auto answered = std::make_shared<std::promise<CommandResult>>();
    auto replies = std::make_shared<std::atomic<int>>(0);
    // A row of the table's shape whose body is the case's.
    const Command row{.name = "saved_logins", .pages = {}, .check = commands()[0].check, .run = c.run};
    fake.runtime.spawn(answer_call(fake.app, row, Call{"saved_logins", Json(), nullptr},
                                   [answered, replies](CommandResult result) {
                                     if (replies->fetch_add(1) == 0) answered->set_value(std::move(result));
                                   }));
    auto future = answered->get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.body;
    EXPECT_EQ(future.get(), c.expected) << c.body;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(replies->load(), 1) << c.body;
  }
}

TEST(Messages, NotFoundText) { EXPECT_EQ(not_found_message("x_y"), "Command x_y not found"); }

}  // namespace
}  // namespace korvel
