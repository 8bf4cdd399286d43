// libFuzzer entry point for the parser of the messages a page posts to the
// client: any text a page (or a frame inside it) can send must parse or be
// refused, never crash.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "bridge/page_call.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view message{reinterpret_cast<const char*>(data), size};
  static_cast<void>(korvel::parse_page_call(message));
  return 0;
}
