#include "shell/navigation_policy_requests.hpp"

#include <filesystem>
#include <system_error>

#include "shell/gobject_ptr.hpp"

namespace korvel::shell {

// Fixed by the build: where `cmake --install` puts the client and its module.
// The engine loads every module of the module directory, so it holds only the
// client's. An object of its own, so the program carries the whole text and
// the package test can find it there.
extern const char installed_module_directory[];
const char installed_module_directory[] = KORVEL_WEB_PROCESS_DIR;

namespace {

constexpr const char* installed_bin_directory = KORVEL_INSTALL_BIN_DIR;
constexpr const char* module_name = KORVEL_WEB_PROCESS_MODULE;
// Beside the client in its build tree, as the build lays them out.
constexpr const char* build_tree_module_folder = "web-process";

std::filesystem::path comparable(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
  return error ? path.lexically_normal() : resolved;
}

// The installed client loads the module installed with it and nothing else.
// A client started from anywhere else (its build tree, or an unpacked copy)
// loads the one beside it: it is as much the client's own as the program
// file itself, and the module installed under the prefix may be another
// version or missing.
std::filesystem::path module_directory() {
  GCharPtr program(g_file_read_link("/proc/self/exe", nullptr));
  if (program == nullptr) return installed_module_directory;
  const std::filesystem::path program_directory =
      comparable(std::filesystem::path(program.get()).parent_path());
  if (program_directory == comparable(installed_bin_directory)) return installed_module_directory;
  return program_directory / build_tree_module_folder;
}

}  // namespace

std::expected<void, std::string> install_request_guard(WebKitWebContext* context) {
  // Read once: the engine asks for the directory again for every web process.
  static const std::string directory = module_directory().string();
  const std::filesystem::path module = std::filesystem::path(directory) / module_name;
  std::error_code error;
  if (!std::filesystem::is_regular_file(module, error))
    return std::unexpected("the web process module " + module.string() + " is missing");
  // The web process runs in a sandbox that shows it the system's directories
  // and the paths added here only. From a directory it cannot see, the
  // engine loads nothing and says nothing (seen with the build tree).
  webkit_web_context_add_path_to_sandbox(context, directory.c_str(), TRUE);
  g_signal_connect(context, "initialize-web-process-extensions",
                   G_CALLBACK(+[](WebKitWebContext* context, gpointer) noexcept {
                     webkit_web_context_set_web_process_extensions_directory(context, directory.c_str());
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
