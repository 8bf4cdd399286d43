#pragma once

#include <string>
#include <string_view>

#include "foundation/page_contract.hpp"

namespace korvel {

// The name under which the main window's content manager receives page calls.
inline constexpr std::string_view bridge_handler_name = contract::handler_name;

// The page bridge expression as shipped in the binary.
[[nodiscard]] std::string_view bridge_script();

// The main window's initialization script: the bridge expression without
// surrounding white space, called at once with the version and the page key
// as JSON strings. The key is an argument, never part of the bridge's own
// text, so no function the page can print holds it.
[[nodiscard]] std::string initialization_script(std::string_view script, std::string_view version,
                                                std::string_view key);
[[nodiscard]] std::string initialization_script(std::string_view key);

}  // namespace korvel
