// The permission rule of the command table: which page may call which command.

#include <string>

#include "config.hpp"
#include "main/commands.hpp"
#include "url/url.hpp"
#include "url/url_pattern.hpp"

namespace korvel {

namespace {

struct Patterns {
  url::UrlPattern login;
  url::UrlPattern change_password;
  url::UrlPattern any_path;
};

std::expected<url::UrlPattern, std::string> pattern(std::string_view path) {
  std::string text = std::string(config::erp_origin) + std::string(path);
  auto made = url::UrlPattern::create(text);
  if (!made) return std::unexpected("the permission pattern " + text + " does not compile: " + made.error());
  return std::move(*made);
}

std::expected<Patterns, std::string> compile_patterns() {
  auto login = pattern("/login");
  if (!login) return std::unexpected(login.error());
  auto change_password = pattern("/change-password");
  if (!change_password) return std::unexpected(change_password.error());
  auto any_path = pattern("/*");
  if (!any_path) return std::unexpected(any_path.error());
  return Patterns{std::move(*login), std::move(*change_password), std::move(*any_path)};
}

// Compiled once; start-up compiles them before any page can call, and a
// rule that failed to compile admits nothing.
const std::expected<Patterns, std::string>& patterns() {
  static const std::expected<Patterns, std::string> all = compile_patterns();
  return all;
}

}  // namespace

bool command_admitted(std::string_view name, const WebView& caller) {
  if (caller.label() != "main") return false;
  auto text = caller.current_url();
  if (!text) return false;
  auto url = url::parse(*text);
  if (!url) return false;
  const auto& compiled = patterns();
  if (!compiled) return false;
  const Patterns& p = *compiled;
  if (name == "saved_logins" || name == "saved_login_read" || name == "saved_login_write" ||
      name == "saved_login_remove")
    return p.login.test(*url) || p.change_password.test(*url);
  if (name == "whatsapp_bind" || name == "whatsapp_view" || name == "whatsapp_assist")
    return p.any_path.test(*url);
  return false;
}

std::expected<void, std::string> prepare_permission_rule() {
  const auto& compiled = patterns();
  if (!compiled) return std::unexpected(compiled.error());
  return {};
}

}  // namespace korvel
