// libFuzzer entry point for the command table's argument decoding: any JSON
// a page can send must decode or be rejected, never crash.

#include <cstddef>
#include <cstdint>

#include "client/commands.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto args = korvel::Json::parse(data, data + size, nullptr, false);
  if (args.is_discarded()) return 0;
  (void)korvel::decode_saved_login_read(args);
  (void)korvel::decode_saved_login_write(args);
  (void)korvel::decode_saved_login_remove(args);
  (void)korvel::decode_whatsapp_bind(args);
  (void)korvel::decode_whatsapp_view(args);
  (void)korvel::decode_whatsapp_assist(args);
  return 0;
}
