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
#include <type_traits>
#include <utility>
#include <variant>

#include "foundation/app.hpp"
#include "foundation/page_contract.hpp"
#include "foundation/platform.hpp"

namespace korvel {

using Json = nlohmann::json;

// JSON text that a command hands to the page as it is, neither parsed nor
// written out again: for large answers that arrive as JSON text already (a
// script's result from the pane). The text must be one JSON value; nothing
// on the way checks it, and the page bridge parses it.
struct RawJson {
  std::string text;
  friend bool operator==(const RawJson&, const RawJson&) = default;
};

// What a command answers on success: a JSON value, or raw JSON text.
// `co_return Json(...)` and `co_return RawJson{...}` both make one.
class CommandValue {
 public:
  CommandValue() = default;  // null
  template <class T>
  requires(!std::is_same_v<std::remove_cvref_t<T>, CommandValue> &&
           !std::is_same_v<std::remove_cvref_t<T>, RawJson> && std::is_constructible_v<Json, T>)
      CommandValue(T&& value)  // NOLINT: implicit, as a Json is
      : value_(std::in_place_type<Json>, std::forward<T>(value)) {}
  CommandValue(RawJson raw) : value_(std::move(raw)) {}  // NOLINT: implicit

  // The value, or null when it is raw text.
  [[nodiscard]] const Json* json() const { return std::get_if<Json>(&value_); }
  // The raw text, or null when it is a value.
  [[nodiscard]] const RawJson* raw() const { return std::get_if<RawJson>(&value_); }

  // The JSON text the page receives: a value written out compactly (invalid
  // UTF-8 replaced rather than failing the answer), raw text exactly as it
  // came.
  [[nodiscard]] std::string dump() const& {
    if (const RawJson* text = raw()) return text->text;
    return json()->dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  // The same, taking raw text over instead of copying it (megabytes from
  // the pane).
  [[nodiscard]] std::string dump() && {
    if (auto* text = std::get_if<RawJson>(&value_)) return std::move(text->text);
    return json()->dump(-1, ' ', false, Json::error_handler_t::replace);
  }

  // Equal when of the same kind and equal as such; raw text is compared as
  // text, not parsed.
  friend bool operator==(const CommandValue&, const CommandValue&) = default;

 private:
  std::variant<Json, RawJson> value_;
};

// A command answers a value, or a message string that becomes the rejection
// value of the page's promise.
using CommandResult = std::expected<CommandValue, std::string>;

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
  return std::string(contract::command_prefix) + std::string(name) +
         std::string(contract::not_allowed_suffix);
}
[[nodiscard]] inline std::string not_found_message(std::string_view name) {
  return std::string(contract::command_prefix) + std::string(name) + std::string(contract::not_found_suffix);
}

}  // namespace korvel
