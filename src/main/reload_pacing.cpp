#include "main/reload_pacing.hpp"

#include <algorithm>

#include "config.hpp"
#include "foundation/erp.hpp"
#include "url/url.hpp"

namespace korvel {

std::chrono::milliseconds ReloadPacing::after_termination(Clock::time_point now) {
  while (!recent_.empty() && now - recent_.front() >= window) recent_.pop_front();
  recent_.push_back(now);
  const auto count = static_cast<int>(recent_.size());
  if (count <= immediate) return std::chrono::milliseconds(0);
  // 2 s for the first one past the immediate ones, doubling; the shift is
  // bounded long before it could overflow.
  const int doublings = std::min(count - immediate - 1, 16);
  return std::min(std::chrono::milliseconds(2000) * (1 << doublings), longest);
}

std::string address_after_termination(std::optional<std::string_view> shown) {
  if (shown) {
    auto page = url::parse(*shown);
    if (page && page->protocol() == "https:" && belongs_to_erp(*page)) return page->href();
  }
  return std::string(config::erp_origin) + "/";
}

}  // namespace korvel
