// The origin test the ERP and the WhatsApp pane share: same scheme, host and
// port, and no user name or password anywhere in the URL.

#include "foundation/origin.hpp"

#include <gtest/gtest.h>

#include "support/param_names.hpp"

namespace korvel {
namespace {

constexpr std::string_view origin = "https://erp.example.com";
constexpr std::string_view origin_with_port = "https://erp.example.com:8443";

struct OriginCase {
  const char* url;
  std::string_view origin;
  bool inside;
};

class OriginTable : public testing::TestWithParam<OriginCase> {};

TEST_P(OriginTable, AdmitsTheOriginOnlyWithoutCredentials) {
  const OriginCase& c = GetParam();
  auto url = url::parse(c.url);
  ASSERT_TRUE(url) << c.url;
  EXPECT_EQ(has_origin_without_credentials(*url, c.origin), c.inside) << c.url;
}

INSTANTIATE_TEST_SUITE_P(Table, OriginTable,
                         testing::Values(OriginCase{"https://erp.example.com/", origin, true},
                                         OriginCase{"https://ERP.example.com:443/a?b#c", origin, true},
                                         OriginCase{"blob:https://erp.example.com/0f1e", origin, true},
                                         OriginCase{"https://erp.example.com:8443/", origin_with_port, true},
                                         OriginCase{"https://erp.example.com/", origin_with_port, false},
                                         OriginCase{"https://erp.example.com:8443/", origin, false},
                                         OriginCase{"http://erp.example.com/", origin, false},
                                         OriginCase{"https://erp.example.com.evil.test/", origin, false},
                                         OriginCase{"https://sub.erp.example.com/", origin, false},
                                         OriginCase{"https://user@erp.example.com/", origin, false},
                                         OriginCase{"https://:secret@erp.example.com/", origin, false},
                                         OriginCase{"https://user:secret@erp.example.com/", origin, false},
                                         OriginCase{"data:text/html,x", origin, false},
                                         OriginCase{"file:///erp.example.com/", origin, false}),
                         testing_support::name_by<OriginCase>([](const OriginCase& c) {
                           return testing_support::param_name(std::string(c.url) + " " +
                                                              std::string(c.origin));
                         }));

}  // namespace
}  // namespace korvel
