#include "foundation/test_proxy.hpp"

#include <charconv>
#include <cstdlib>

#include "config.hpp"

namespace korvel::test_proxy {

std::optional<std::string> loopback_address(std::string_view text) {
  constexpr std::string_view prefix = "http://127.0.0.1:";
  if (!text.starts_with(prefix)) return std::nullopt;
  const std::string_view digits = text.substr(prefix.size());
  if (digits.empty() || digits.size() > 5 || digits.front() == '0') return std::nullopt;
  unsigned port = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (error != std::errc() || end != digits.data() + digits.size() || port > 65535) return std::nullopt;
  return std::string(text);
}

std::string address() {
  if constexpr (config::test_fixtures) {
    if (const char* text = std::getenv("KORVEL_TEST_PROXY"); text != nullptr)
      if (auto chosen = loopback_address(text)) return *chosen;
  }
  return std::string(config::test_proxy);
}

}  // namespace korvel::test_proxy
