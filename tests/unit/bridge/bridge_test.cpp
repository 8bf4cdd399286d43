// The initialization script given to the main window.

#include "bridge/bridge.hpp"

#include <gtest/gtest.h>

#include "config.hpp"

namespace korvel {
namespace {

TEST(InitializationScript, IsTheTrimmedBridgeCalledWithTheVersionAndKeyLiterals) {
  EXPECT_EQ(initialization_script("  \n\t((version, key) => {})\n\n", "0.1.21", "00ff"),
            R"(((version, key) => {})("0.1.21","00ff");)");
  EXPECT_EQ(initialization_script("(v)", "a\"b\\c\n", "k\""), R"((v)("a\"b\\c\n","k\"");)");
  EXPECT_EQ(initialization_script("", "", ""), R"(("","");)");
}

TEST(InitializationScript, ShipsTheBridgeWithTheConfiguredOriginWrittenIn) {
  std::string script = initialization_script("0123abcd");
  const std::string tail = "})(\"" + std::string(config::version) + "\",\"0123abcd\");";
  EXPECT_TRUE(script.ends_with(tail)) << script.substr(script.size() - 40);
  std::string_view bridge = bridge_script();
  EXPECT_NE(bridge.find("\"" + std::string(config::erp_origin) + "\""), std::string_view::npos);
  EXPECT_EQ(bridge.find("\"@"), std::string_view::npos);
}

}  // namespace
}  // namespace korvel
