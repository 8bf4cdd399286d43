#pragma once

// What every command of the table shares: the result convention, what a body
// receives besides its arguments, and one call from a page. Subsystems write
// their bodies against these types; only the command table itself knows the
// whole list of commands.

#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "foundation/app.hpp"
#include "foundation/platform.hpp"

namespace korvel {

using Json = nlohmann::json;

// A command answers a JSON value, or a message string that becomes the
// rejection value of the page's promise.
using CommandResult = std::expected<Json, std::string>;

// What every command body receives besides its arguments.
struct CommandContext {
  std::shared_ptr<WebView> caller;
  App& app;
};

// The arguments of a command that takes none.
struct NoArgs {};

// One call from a page. `args` is the parsed argument object (null when the
// page sent none).
struct Call {
  std::string name;
  Json args;
  std::shared_ptr<WebView> caller;
};

// Answers the page's promise; called exactly once, from any thread.
using Reply = std::function<void(CommandResult)>;

// The shell's own rejections: a call the permission rule refuses, and a name
// outside the command table.
[[nodiscard]] inline std::string not_allowed_message(std::string_view name) {
  return "Command " + std::string(name) + " not allowed by ACL";
}
[[nodiscard]] inline std::string not_found_message(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

}  // namespace korvel
