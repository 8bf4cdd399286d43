// The permission rule of the command table: which page may call which command.

#include <string>
#include <vector>

#include "client/commands.hpp"
#include "config.hpp"
#include "foundation/erp.hpp"
#include "url/url_pattern.hpp"

namespace korvel {

namespace {

// The compiled patterns of every row, in the order of the table.
using CompiledRule = std::vector<std::vector<url::UrlPattern>>;

std::expected<CompiledRule, std::string> compile_rule() {
  CompiledRule rule;
  for (const Command& command : commands()) {
    std::vector<url::UrlPattern>& patterns = rule.emplace_back();
    for (std::string_view page : command.pages) {
      std::string text = std::string(config::erp_origin) + std::string(page);
      auto made = url::UrlPattern::create(text);
      if (!made)
        return std::unexpected("the permission pattern " + text + " does not compile: " + made.error());
      patterns.push_back(std::move(*made));
    }
  }
  return rule;
}

// Compiled once; start-up compiles them before any page can call, and a
// rule that failed to compile admits nothing.
const std::expected<CompiledRule, std::string>& rule() {
  static const std::expected<CompiledRule, std::string> compiled = compile_rule();
  return compiled;
}

}  // namespace

bool command_admitted(const Command& command, const WebView& caller) {
  const auto& compiled = rule();
  if (!compiled) return false;
  auto page = main_window_erp_page(caller);
  if (!page) return false;
  const auto index = static_cast<std::size_t>(&command - commands().data());
  if (index >= compiled->size()) return false;
  for (const url::UrlPattern& pattern : (*compiled)[index])
    if (pattern.test(*page)) return true;
  return false;
}

bool command_admitted(std::string_view name, const WebView& caller) {
  const Command* command = find_command(name);
  return command != nullptr && command_admitted(*command, caller);
}

std::expected<void, std::string> prepare_permission_rule() {
  const auto& compiled = rule();
  if (!compiled) return std::unexpected(compiled.error());
  return {};
}

}  // namespace korvel
