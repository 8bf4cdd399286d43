// libFuzzer entry point for the command table's argument decoding: any JSON
// a page can send must decode or be rejected, for every command of the table,
// never crash; a rejection always names the command it was decoded for.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "client/commands.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto args = korvel::Json::parse(data, data + size, nullptr, false);
  if (args.is_discarded()) return 0;
  for (const korvel::Command& command : korvel::commands()) {
    auto checked = command.check(args);
    if (!checked &&
        checked.error().find("for command `" + std::string(command.name) + "`: ") == std::string::npos)
      std::abort();
  }
  return 0;
}
