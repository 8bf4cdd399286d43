// Which requests and redirect targets the web engine may send: none that
// include credentials, read the way the engine reads a URL.

#include "main/request_target.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/param_names.hpp"

namespace korvel {
namespace {

const std::string erp = "https://erp.example.test";
const std::string redirector = erp + "/r?to=x";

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
        TargetCase{"plain_request", erp + "/x", "", true},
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

}  // namespace
}  // namespace korvel
