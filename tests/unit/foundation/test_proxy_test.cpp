// The proxy address a test build takes from its environment: a loopback
// address with a port, and nothing that could point elsewhere.

#include "foundation/test_proxy.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "config.hpp"

namespace korvel {
namespace {

struct AddressCase {
  const char* name;
  const char* text;
  bool taken;
};

class LoopbackAddress : public testing::TestWithParam<AddressCase> {};

TEST_P(LoopbackAddress, TakesOnlyLoopbackWithAPort) {
  const AddressCase& c = GetParam();
  auto chosen = test_proxy::loopback_address(c.text);
  EXPECT_EQ(chosen.has_value(), c.taken);
  if (chosen) {
    EXPECT_EQ(*chosen, c.text);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoopbackAddress,
    testing::Values(AddressCase{"port", "http://127.0.0.1:18080", true},
                    AddressCase{"lowest", "http://127.0.0.1:1", true},
                    AddressCase{"highest", "http://127.0.0.1:65535", true},
                    AddressCase{"over_range", "http://127.0.0.1:65536", false},
                    AddressCase{"zero", "http://127.0.0.1:0", false},
                    AddressCase{"leading_zero", "http://127.0.0.1:08080", false},
                    AddressCase{"no_port", "http://127.0.0.1:", false},
                    AddressCase{"no_colon", "http://127.0.0.1", false},
                    AddressCase{"sign", "http://127.0.0.1:+80", false},
                    AddressCase{"path", "http://127.0.0.1:8080/", false},
                    AddressCase{"other_host", "http://10.0.0.1:8080", false},
                    AddressCase{"host_with_loopback_prefix", "http://127.0.0.10:8080", false},
                    AddressCase{"name", "http://localhost:8080", false},
                    AddressCase{"credentials", "http://user@127.0.0.1:8080", false},
                    AddressCase{"https", "https://127.0.0.1:8080", false},
                    AddressCase{"socks", "socks5://127.0.0.1:1080", false}, AddressCase{"empty", "", false}),
    [](const testing::TestParamInfo<AddressCase>& info) { return std::string(info.param.name); });

TEST(TestProxyAddress, EnvironmentReplacesTheBuiltInAddressOnlyInTestBuilds) {
  const char* before = std::getenv("KORVEL_TEST_PROXY");
  const std::string saved = before ? before : "";
  ::setenv("KORVEL_TEST_PROXY", "http://127.0.0.1:40001", 1);
  EXPECT_EQ(test_proxy::address(), config::test_fixtures ? "http://127.0.0.1:40001" : "");
  ::setenv("KORVEL_TEST_PROXY", "http://192.0.2.7:40001", 1);
  EXPECT_EQ(test_proxy::address(), std::string(config::test_proxy));
  if (before)
    ::setenv("KORVEL_TEST_PROXY", saved.c_str(), 1);
  else
    ::unsetenv("KORVEL_TEST_PROXY");
}

}  // namespace
}  // namespace korvel
