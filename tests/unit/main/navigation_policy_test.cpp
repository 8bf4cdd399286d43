// The navigation policy, one table a question the engine asks: ERP
// membership and the workspace path it rests on; what the main view does with
// a navigation, a request for a new window, a response and a download of each
// URL, and which of them leave for the desktop; which requests and redirect
// targets the web process lets out; and a child view's filters around blob:
// URLs.

#include "main/navigation_policy.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "config.hpp"
#include "support/erp_origin.hpp"
#include "support/fakes.hpp"
#include "support/param_names.hpp"

namespace korvel {
namespace {

const std::string erp(config::erp_origin);
const std::string host = testing_support::erp_authority;

struct MembershipCase {
  std::string url;
  bool belongs;
};

class Membership : public testing::TestWithParam<MembershipCase> {};

TEST_P(Membership, ComparesTheSerializedOriginAndRefusesCredentials) {
  EXPECT_EQ(belongs_to_erp(GetParam().url), GetParam().belongs) << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Membership,
    testing::Values(
        MembershipCase{erp + "/", true}, MembershipCase{erp, true},
        MembershipCase{erp + "/whatsapp?x#y", true},
        MembershipCase{"https://" + testing_support::erp_explicit_port_authority + "/login", true},
        MembershipCase{"HTTPS://" + host + "/login", true},  // scheme and host are case-folded
        MembershipCase{"https://" +
                           [] {
                             std::string upper = testing_support::erp_authority;
                             for (char& c : upper)
                               c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                             return upper;
                           }() +
                           "/",
                       true},
        MembershipCase{"https://" + testing_support::erp_other_port_authority + "/login", false},
        MembershipCase{"http://" + host + "/login", false},
        MembershipCase{"https://user@" + host + "/", false},
        MembershipCase{"https://:secret@" + host + "/", false},
        MembershipCase{"https://user:secret@" + host + "/", false},
        MembershipCase{"https://sub." + host + "/", false},
        MembershipCase{"https://" + host + ".evil.example/", false},
        MembershipCase{"blob:" + erp + "/3f1c-uuid", true},
        MembershipCase{"blob:https://" + testing_support::erp_other_port_authority + "/uuid", false},
        MembershipCase{"blob:null/uuid", false}, MembershipCase{"data:text/html,hello", false},
        MembershipCase{"about:blank", false}, MembershipCase{"file:///etc/passwd", false},
        MembershipCase{"", false}, MembershipCase{"https://", false}, MembershipCase{"not a url", false}),
    testing_support::name_by<MembershipCase>([](const MembershipCase& c) {
      return testing_support::param_name(c.url) + (c.belongs ? "_belongs" : "_foreign");
    }));

TEST(WorkspacePath, IgnoresTrailingSlashesOnly) {
  for (const char* path : {"/whatsapp", "/whatsapp/", "/whatsapp///"})
    EXPECT_TRUE(is_workspace_path(path)) << path;
  for (const char* path : {"/", "", "/whatsapp/chat", "/WhatsApp", "/whatsapp2", "//whatsapp/x", "whatsapp"})
    EXPECT_FALSE(is_workspace_path(path)) << path;
}

// What the main view does with one URL, asked each way the engine asks.
struct MainViewCase {
  std::string url;
  NavigationDecision navigation;
  NewWindowDecision new_window;
  bool download;
  // Whether a navigation to it, and a new window for it, hand it to the
  // desktop.
  bool launched;
};

class MainView : public testing::TestWithParam<MainViewCase> {};

TEST_P(MainView, DecidesEachQuestionOfTheEngine) {
  const MainViewCase& c = GetParam();
  const std::vector<std::string> launched =
      c.launched ? std::vector<std::string>{c.url} : std::vector<std::string>{};

  testing_fakes::RecordingLauncher navigation_launcher;
  EXPECT_EQ(decide_navigation(navigation_launcher, c.url), c.navigation);
  EXPECT_EQ(navigation_launcher.launched(), launched) << "navigation";

  testing_fakes::RecordingLauncher window_launcher;
  EXPECT_EQ(decide_new_window(window_launcher, c.url), c.new_window);
  EXPECT_EQ(window_launcher.launched(), launched) << "new window";

  EXPECT_EQ(decide_download(c.url), c.download);
}

constexpr auto allow = NavigationDecision::allow;
constexpr auto release = NavigationDecision::allow_and_release;
constexpr auto cancel = NavigationDecision::cancel;
constexpr auto separate = NewWindowDecision::open_separate_window;
constexpr auto handed_out = NewWindowDecision::handed_out;

INSTANTIATE_TEST_SUITE_P(
    Table, MainView,
    testing::Values(
        // The pane stays on the workspace page only.
        MainViewCase{erp + "/", release, separate, true, false},
        MainViewCase{erp + "/whatsapp", allow, separate, true, false},
        MainViewCase{erp + "/whatsapp/?tab=1#chat", allow, separate, true, false},
        MainViewCase{erp + "/whatsapp/inbox", release, separate, true, false},
        MainViewCase{erp + "/WHATSAPP", release, separate, true, false},
        MainViewCase{erp + "/report", release, separate, true, false},
        MainViewCase{erp + "/files/report.pdf", release, separate, true, false},
        // A file the ERP's page made and hands over keeps the page and its pane.
        MainViewCase{"blob:" + erp + "/3f1c-uuid", allow, separate, true, false},
        MainViewCase{"blob:" + erp + "/0c9e", allow, separate, true, false},
        MainViewCase{"blob:https://other.example/3f1c-uuid", cancel, handed_out, false, false},
        // Another site leaves for the desktop; what the desktop must not get is dropped.
        MainViewCase{"https://other.example/whatsapp", cancel, handed_out, false, true},
        MainViewCase{"https://example.org/", cancel, handed_out, false, true},
        MainViewCase{"https://example.org/file.zip", cancel, handed_out, false, true},
        MainViewCase{"mailto:sales@example.org", cancel, handed_out, false, true},
        MainViewCase{"http://" + host + "/whatsapp", cancel, handed_out, false, false},
        MainViewCase{"http://example.org/", cancel, handed_out, false, false},
        MainViewCase{"https://user@" + host + "/whatsapp", cancel, handed_out, false, false},
        MainViewCase{"data:text/plain,hi", cancel, handed_out, false, false},
        MainViewCase{"about:blank", cancel, handed_out, false, false},
        // The engine never asks about a URL that does not parse; the view
        // goes on as it would without the client.
        MainViewCase{"not a url", allow, handed_out, false, false}),
    testing_support::name_by<MainViewCase>([](const MainViewCase& c) {
      return testing_support::param_name(c.url);
    }));

TEST(OnWorkspace, IsTheErpsWorkspacePageOnly) {
  for (const std::string& url : std::vector<std::string>{erp + "/whatsapp", erp + "/whatsapp/?tab=1#chat"})
    EXPECT_TRUE(on_workspace(url)) << url;
  for (const std::string& url : std::vector<std::string>{
           erp + "/", erp + "/whatsapp/inbox", "blob:" + erp + "/whatsapp", "https://other.example/whatsapp",
           "https://user@" + host + "/whatsapp", "about:blank", ""})
    EXPECT_FALSE(on_workspace(url)) << url;
}

TEST(Response, DownloadsWhatTheEngineCannotShowAndLeavesTheRestToIt) {
  EXPECT_EQ(decide_response(false), ResponseDecision::download);
  EXPECT_EQ(decide_response(true), ResponseDecision::engine_rule);
}

TEST(OpenExternal, HandsOverOnlyHttpsAndMailtoWithoutCredentials) {
  testing_fakes::RecordingLauncher launcher;
  for (const char* url :
       {"https://example.org/a?b=c#d", "mailto:sales@example.org?subject=Hi", "https://example.org:8443/"})
    open_external(launcher, url);
  for (const char* url : {"http://example.org/", "tel:+123456", "file:///etc/passwd", "ftp://example.org/",
                          "javascript:alert(1)", "https://user@example.org/", "https://u:p@example.org/",
                          "mailto://u:p@example.org", "erp-app://open", "not a url"})
    open_external(launcher, url);
  EXPECT_EQ(launcher.launched(),
            (std::vector<std::string>{"https://example.org/a?b=c#d", "mailto:sales@example.org?subject=Hi",
                                      "https://example.org:8443/"}));
}

// ---------------------------------------------------------------- requests and redirects

const std::string site = "https://erp.example.test";
const std::string redirector = site + "/r?to=x";

struct TargetCase {
  std::string label;
  std::string target;
  std::string base;
  bool allowed;
};

class Target : public testing::TestWithParam<TargetCase> {};

TEST_P(Target, IsRefusedWhenItIncludesCredentials) {
  EXPECT_EQ(request_target_allowed(GetParam().target, GetParam().base), GetParam().allowed)
      << "target " << GetParam().target << " against " << GetParam().base;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Target,
    testing::Values(
        TargetCase{"plain_request", site + "/x", "", true},
        TargetCase{"request_with_user_and_password", "https://user:pass@erp.example.test/x", "", false},
        TargetCase{"relative_redirect", "/landed?q=1", redirector, true},
        TargetCase{"redirect_to_user_and_password", "https://user:pass@erp.example.test/x", redirector,
                   false},
        TargetCase{"redirect_to_user_only", "https://user@erp.example.test/x", redirector, false},
        TargetCase{"redirect_to_password_only", "https://:pass@erp.example.test/x", redirector, false},
        // "@" with nothing before it gives no credentials: the URL is the plain one.
        TargetCase{"empty_user_info", "https://@erp.example.test/x", redirector, true},
        TargetCase{"scheme_relative_with_credentials", "//user:pass@erp.example.test/x", redirector, false},
        TargetCase{"another_site_with_credentials", "https://user:pass@other.example.test/", redirector,
                   false},
        TargetCase{"another_site_without", "https://other.example.test/", redirector, true},
        // A special URL reads backslashes as slashes and drops tabs and
        // newlines, as the engine does; a generic URI parser would see no
        // user info in these.
        TargetCase{"backslashes", "https:\\\\user:pass@erp.example.test\\x", redirector, false},
        TargetCase{"tab_inside_the_user", "https://us\ter:pass@erp.example.test/x", redirector, false},
        TargetCase{"surrounding_spaces", "  https://user:pass@erp.example.test/x ", redirector, false},
        TargetCase{"encoded_colon", "https://user%3Apass@erp.example.test/x", redirector, false},
        // Same scheme and no slashes: a path relative to the base...
        TargetCase{"scheme_and_path_against_a_base", "https:user:pass@erp.example.test/x", redirector, true},
        // ...but an authority without one.
        TargetCase{"scheme_and_authority_alone", "https:user:pass@erp.example.test/x", "", false},
        TargetCase{"at_sign_in_the_path", "/mail/a@b", redirector, true},
        TargetCase{"credentials_in_the_query_only", "/login?next=https://user:pass@erp.example.test/",
                   redirector, true},
        TargetCase{"unparsable_target", "https://", redirector, false},
        TargetCase{"relative_without_a_base", "/x", "", false},
        TargetCase{"relative_against_an_unparsable_base", "/x", "not a url", false},
        TargetCase{"absolute_against_an_unparsable_base", "https://user@erp.example.test/", "not a url",
                   false}),
    testing_support::name_by<TargetCase>([](const TargetCase& c) { return c.label; }));

// A request as the web process module reads it from the engine: its URL,
// and for a redirect the Location header and the URL that answered.
struct RequestCase {
  std::string label;
  std::optional<std::string> url;
  std::optional<std::string> location;
  std::string base;
  bool sent;
};

class Request : public testing::TestWithParam<RequestCase> {};

TEST_P(Request, IsSentOnlyWhenEveryTargetIsFreeOfCredentials) {
  const RequestCase& c = GetParam();
  const auto view = [](const std::optional<std::string>& text) {
    return text ? std::optional<std::string_view>(*text) : std::nullopt;
  };
  EXPECT_EQ(decide_request(view(c.url), view(c.location), c.base), c.sent);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Request,
    testing::Values(
        RequestCase{"plain_request", site + "/x", std::nullopt, "", true},
        RequestCase{"request_with_credentials", "https://user:pass@erp.example.test/x", std::nullopt, "",
                    false},
        RequestCase{"no_url", std::nullopt, std::nullopt, "", false},
        RequestCase{"no_url_on_a_redirect", std::nullopt, "/landed", redirector, false},
        // The engine's copy of a redirect's target has lost the credentials
        // the server's Location header still carries.
        RequestCase{"redirect_with_credentials", site + "/x", "https://user:pass@erp.example.test/x",
                    redirector, false},
        RequestCase{"relative_redirect", site + "/landed", "/landed", redirector, true},
        RequestCase{"redirect_without_a_location", site + "/landed", std::nullopt, redirector, true},
        RequestCase{"redirect_from_an_unnamed_url", site + "/x", "/x", "", false},
        RequestCase{"redirect_from_an_unnamed_url_to_an_absolute_one", site + "/x", site + "/x", "", true}),
    testing_support::name_by<RequestCase>([](const RequestCase& c) { return c.label; }));

// ---------------------------------------------------------------- child views

// A child view's filters as the pane gives them: its navigation filter
// takes one origin, its download filter another (so a table can tell which
// one decided).
const UrlFilter pane_navigation = [](std::string_view url) {
  return url.starts_with("https://web.example/");
};
const UrlFilter pane_download = [](std::string_view url) {
  return url.starts_with("https://media.example/");
};

struct ChildCase {
  std::string url;
  bool navigation;
  bool download;
};

class ChildView : public testing::TestWithParam<ChildCase> {};

TEST_P(ChildView, AppliesItsOwnersFiltersAndTheBlobRule) {
  const ChildCase& c = GetParam();
  EXPECT_EQ(decide_child_navigation(pane_navigation, pane_download, c.url), c.navigation);
  EXPECT_EQ(decide_child_download(pane_download, c.url), c.download);
  // A view without filters goes nowhere and keeps nothing.
  EXPECT_FALSE(decide_child_navigation({}, {}, c.url));
  EXPECT_FALSE(decide_child_download({}, c.url));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChildView,
    testing::Values(ChildCase{"https://web.example/", true, false},
                    ChildCase{"https://media.example/f.jpg", false, true},
                    // A blob: URL is judged by the URL inside it, with the download filter.
                    ChildCase{"blob:https://media.example/0f3c", true, true},
                    ChildCase{"blob:https://web.example/0f3c", false, false},
                    ChildCase{"blob:null/0f3c", false, false},
                    ChildCase{"https://other.example/", false, false}),
    testing_support::name_by<ChildCase>([](const ChildCase& c) {
      return testing_support::param_name(c.url);
    }));

}  // namespace
}  // namespace korvel
