#pragma once

// UTF-8 as the client meets it in page input, secret-store items and file
// names: well-formedness, length in Unicode scalar values (what page scripts'
// limits count), and cutting text without splitting a character.

#include <cstddef>
#include <optional>
#include <string_view>

namespace korvel::utf8 {

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no
// surrogates, nothing above U+10FFFF.
[[nodiscard]] bool valid(std::string_view text);

// The number of Unicode scalar values in `text`; nothing when it is not
// well-formed UTF-8.
[[nodiscard]] std::optional<std::size_t> scalar_count(std::string_view text);

// The longest prefix of `text` with at most `bytes` bytes that does not end
// inside a UTF-8 sequence.
[[nodiscard]] std::string_view prefix(std::string_view text, std::size_t bytes);

}  // namespace korvel::utf8
