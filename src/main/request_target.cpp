#include "main/request_target.hpp"

#include <optional>

#include "url/url.hpp"

namespace korvel {

bool request_target_allowed(std::string_view target_text, std::string_view base_text) {
  std::optional<url::Url> base;
  if (!base_text.empty()) {
    // A redirect from a URL that does not parse is judged on its own text.
    if (auto parsed = url::parse(base_text)) base = std::move(*parsed);
  }
  auto target = url::parse(target_text, base ? &*base : nullptr);
  return target && !target->has_credentials();
}

}  // namespace korvel
