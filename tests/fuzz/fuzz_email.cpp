// libFuzzer entry point for the saved-login address rule: any text typed into
// the login form must be normalized or refused, never crash, and what is
// accepted must be a fixed point that obeys the stored form.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "saved_logins/store.hpp"

namespace {

bool stored_form(std::string_view address) {
  if (address.empty() || address.size() > 254) return false;
  for (char c : address) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F || (c >= 'A' && c <= 'Z')) return false;
  }
  const std::size_t at = address.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  const std::string_view domain = address.substr(at + 1);
  return domain.find('@') == std::string_view::npos && domain.find('.') != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view typed{reinterpret_cast<const char*>(data), size};
  const auto address = korvel::saved_logins::normalized_email(typed);
  if (!address) return 0;
  if (!stored_form(*address)) __builtin_trap();
  // Normalizing a stored address again must give it back unchanged.
  const auto again = korvel::saved_logins::normalized_email(*address);
  if (!again || *again != *address) __builtin_trap();
  return 0;
}
