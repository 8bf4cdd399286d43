// The navigation policy of the main window: ERP membership, the workspace
// path and what leaves the client for the desktop.

#include "main/navigation.hpp"

#include <gtest/gtest.h>

#include "config.hpp"
#include "support/fakes.hpp"
#include "support/param_names.hpp"

namespace korvel {
namespace {

const std::string erp(config::erp_origin);
const std::string host(config::erp_host);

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
    testing::Values(MembershipCase{erp + "/", true}, MembershipCase{erp, true},
                    MembershipCase{erp + "/whatsapp?x#y", true},
                    MembershipCase{"https://" + host + ":443/login", true},
                    MembershipCase{"HTTPS://" + host + "/login", true},  // scheme and host are case-folded
                    MembershipCase{"https://" +
                                       [] {
                                         std::string upper(config::erp_host);
                                         for (char& c : upper)
                                           c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                                         return upper;
                                       }() +
                                       "/",
                                   true},
                    MembershipCase{"https://" + host + ":8443/login", false},
                    MembershipCase{"http://" + host + "/login", false},
                    MembershipCase{"https://user@" + host + "/", false},
                    MembershipCase{"https://:secret@" + host + "/", false},
                    MembershipCase{"https://user:secret@" + host + "/", false},
                    MembershipCase{"https://sub." + host + "/", false},
                    MembershipCase{"https://" + host + ".evil.example/", false},
                    MembershipCase{"blob:" + erp + "/3f1c-uuid", true},
                    MembershipCase{"blob:https://" + host + ":8443/uuid", false},
                    MembershipCase{"blob:null/uuid", false}, MembershipCase{"data:text/html,hello", false},
                    MembershipCase{"about:blank", false}, MembershipCase{"file:///etc/passwd", false},
                    MembershipCase{"", false}, MembershipCase{"https://", false},
                    MembershipCase{"not a url", false}),
    testing_support::name_by<MembershipCase>([](const MembershipCase& c) {
      return testing_support::param_name(c.url) + (c.belongs ? "_belongs" : "_foreign");
    }));

TEST(WorkspacePath, IgnoresTrailingSlashesOnly) {
  for (const char* path : {"/whatsapp", "/whatsapp/", "/whatsapp///"})
    EXPECT_TRUE(is_workspace_path(path)) << path;
  for (const char* path : {"/", "", "/whatsapp/chat", "/WhatsApp", "/whatsapp2", "//whatsapp/x", "whatsapp"})
    EXPECT_FALSE(is_workspace_path(path)) << path;
}

TEST(NavigationDecision, KeepsThePaneOnlyOnTheWorkspace) {
  EXPECT_EQ(decide_navigation(erp + "/"), NavigationDecision::allow_and_release);
  EXPECT_EQ(decide_navigation(erp + "/whatsapp"), NavigationDecision::allow);
  EXPECT_EQ(decide_navigation(erp + "/whatsapp/?tab=1#chat"), NavigationDecision::allow);
  EXPECT_EQ(decide_navigation(erp + "/whatsapp/inbox"), NavigationDecision::allow_and_release);
  EXPECT_EQ(decide_navigation(erp + "/WHATSAPP"), NavigationDecision::allow_and_release);
  EXPECT_EQ(decide_navigation("https://other.example/whatsapp"), NavigationDecision::cancel);
  EXPECT_EQ(decide_navigation("http://" + host + "/whatsapp"), NavigationDecision::cancel);
  // A file the ERP's page made and hands over keeps the page and its pane.
  EXPECT_EQ(decide_navigation("blob:" + erp + "/3f1c-uuid"), NavigationDecision::allow);
  EXPECT_EQ(decide_navigation("blob:https://other.example/3f1c-uuid"), NavigationDecision::cancel);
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

TEST(NewWindowAndDownload, OnlyTheErpIsKept) {
  testing_fakes::RecordingLauncher launcher;
  EXPECT_TRUE(decide_new_window(launcher, erp + "/report"));
  EXPECT_FALSE(decide_new_window(launcher, "https://example.org/"));
  EXPECT_FALSE(decide_new_window(launcher, "http://example.org/"));
  EXPECT_EQ(launcher.launched(), std::vector<std::string>{"https://example.org/"});

  EXPECT_TRUE(decide_download(erp + "/files/report.pdf"));
  EXPECT_TRUE(decide_download("blob:" + erp + "/0c9e"));
  EXPECT_FALSE(decide_download("data:text/plain,hi"));
  EXPECT_FALSE(decide_download("https://example.org/file.zip"));
}

}  // namespace
}  // namespace korvel
