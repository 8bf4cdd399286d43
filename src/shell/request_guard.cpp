#include "shell/request_guard.hpp"

#include <filesystem>
#include <system_error>

namespace korvel::shell {

namespace {

// KORVEL_WEB_PROCESS_DIR is fixed by the build: the build tree for a test
// build, the installed module directory otherwise. The engine loads every
// module in it, so it holds only the client's.
constexpr const char* module_directory = KORVEL_WEB_PROCESS_DIR;
constexpr const char* module_name = KORVEL_WEB_PROCESS_MODULE;

}  // namespace

std::expected<void, std::string> install_request_guard(WebKitWebContext* context) {
  const std::filesystem::path module = std::filesystem::path(module_directory) / module_name;
  std::error_code error;
  if (!std::filesystem::is_regular_file(module, error))
    return std::unexpected("the web process module " + module.string() + " is missing");
  // The web process runs in a sandbox that shows it the system's directories
  // and the paths added here only. From a directory it cannot see, the
  // engine loads nothing and says nothing (seen with the build tree).
  webkit_web_context_add_path_to_sandbox(context, module_directory, TRUE);
  g_signal_connect(context, "initialize-web-process-extensions",
                   G_CALLBACK(+[](WebKitWebContext* context, gpointer) noexcept {
                     webkit_web_context_set_web_process_extensions_directory(context, module_directory);
                   }),
                   nullptr);
  return {};
}

void refuse_http_authentication(WebKitWebView* view) {
  g_signal_connect(view, "authenticate",
                   G_CALLBACK(+[](WebKitWebView*, WebKitAuthenticationRequest* request, gpointer) noexcept {
                     // No credential: the engine goes on with the server's 401 answer.
                     webkit_authentication_request_authenticate(request, nullptr);
                     return TRUE;
                   }),
                   nullptr);
}

}  // namespace korvel::shell
