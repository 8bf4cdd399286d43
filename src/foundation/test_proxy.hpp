#pragma once

// Test builds reach their fixture origins through a loopback proxy. Its
// address is built in, but a run that picks its own free ports (the demo, so
// that a second demo or a test run on the same machine does not collide with
// it) names another port in the environment variable KORVEL_TEST_PROXY.

#include <optional>
#include <string>
#include <string_view>

namespace korvel::test_proxy {

// `text` when it is exactly "http://127.0.0.1:PORT" with PORT 1 to 65535 in
// decimal digits; nothing otherwise. Only loopback is accepted, so the
// variable cannot send a test build's traffic to another machine.
[[nodiscard]] std::optional<std::string> loopback_address(std::string_view text);

// The proxy a test build uses: the environment's loopback address when it
// names one, else the built-in address (empty in a production build, which
// never reads the environment).
[[nodiscard]] std::string address();

}  // namespace korvel::test_proxy
