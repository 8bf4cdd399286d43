#include <gtest/gtest.h>

#include "assist_page.hpp"

namespace korvel::assist_testing {
namespace {

using nlohmann::json;

class Smoke : public shell::testing_support::DisplayTest {};

TEST_F(Smoke, Runs) {
  AssistPage page;
  ASSERT_TRUE(page.load("?state=chat"));
  std::cout << page.assist(request("snapshot")).dump(1) << "\n";
  std::cout << page.assist(request("login-status")).dump() << "\n";
  std::cout << page.run("return fixture.state()").dump() << "\n";
}

}  // namespace
}  // namespace korvel::assist_testing
