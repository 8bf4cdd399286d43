#pragma once

// The application context: everything the client is built from before the
// event loop starts. It is built on the context thread during start-up.

#include <expected>
#include <string>

namespace korvel::shell {

struct AppContext {
  // The local page, decompressed. No window loads it; it ships as the
  // application's only local content.
  std::string local_page;
};

// Any thread. Checks the configuration, decompresses the local page,
// registers the icons (so the window icon resolves from the binary, not from
// files) and compiles the command permissions. The error says which part
// failed.
[[nodiscard]] std::expected<AppContext, std::string> build_app_context();

}  // namespace korvel::shell
