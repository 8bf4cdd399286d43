#include "bridge/page_key.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace korvel {

std::expected<PageKey, std::string> PageKey::create() {
  std::array<unsigned char, 32> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string("the system's random source failed: ") + std::strerror(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 0x0f];
  }
  return PageKey(std::move(text));
}

bool PageKey::matches(std::string_view candidate) const {
  unsigned char difference = candidate.size() == text_.size() ? 0 : 1;
  for (std::size_t i = 0; i < text_.size(); ++i) {
    unsigned char other = i < candidate.size() ? static_cast<unsigned char>(candidate[i]) : 0;
    difference |= static_cast<unsigned char>(text_[i]) ^ other;
  }
  return difference == 0 && !text_.empty();
}

}  // namespace korvel
