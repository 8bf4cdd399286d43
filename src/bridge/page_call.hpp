#pragma once

// Page calls in the core's terms: the message the page bridge posts
// ({"name", "args"} as JSON text) read as a call of the command table, and a
// command's result written as the answer the bridge expects.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "bridge/page_key.hpp"
#include "foundation/command.hpp"

namespace korvel {

// The deepest nesting of arrays and objects a page message may have, counted
// over the whole message (its own object is the first level). Deeper values
// are refused while they are read: every later step (copies, decoding,
// writing out) walks a value recursively on a worker's stack.
inline constexpr std::size_t page_call_max_depth = 512;

// A message from the page as a call; the error is the rejection text.
[[nodiscard]] std::expected<Call, std::string> parse_page_call(std::string_view message);

// A message from the main window's page bridge: as above, and its "key"
// member must be the page key. A message without it, or with another, is
// refused as the permission rule refuses ("Command NAME not allowed by ACL"),
// before the rule is asked.
[[nodiscard]] std::expected<Call, std::string> parse_page_call(std::string_view message, const PageKey& key);

// The answer of a command in the page's terms: a success is JSON text (the
// bridge parses it), a failure the message the promise rejects with.
struct PageAnswer {
  bool ok;
  std::string text;
};
// Raw text is taken over from the result, not copied.
[[nodiscard]] PageAnswer page_answer(CommandResult result);

}  // namespace korvel
