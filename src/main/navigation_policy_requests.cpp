// The request and redirect rule of the navigation policy, in a file of its
// own: the web process module compiles it, with the URL parser and nothing
// else of the core (shell/web_process/navigation_policy_requests.cpp).

#include <optional>

#include "main/navigation_policy.hpp"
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

bool decide_request(std::optional<std::string_view> url_text,
                    std::optional<std::string_view> redirect_location, std::string_view redirect_base) {
  if (!url_text || !request_target_allowed(*url_text)) return false;
  // The URL above is the engine's copy of a redirect's target, credentials
  // already removed; the Location header is what the server sent.
  return !redirect_location || request_target_allowed(*redirect_location, redirect_base);
}

}  // namespace korvel
