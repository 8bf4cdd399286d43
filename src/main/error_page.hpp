#pragma once

// The page the main window shows in place of an ERP page that could not be
// loaded: the product name, why in plain words, and a link that tries the
// address again. It is the client's own text, never the engine's.

#include <string>
#include <string_view>

#include "foundation/translation.hpp"

namespace korvel {

enum class LoadFailure {
  host_not_found,  // the server's name does not resolve
  cannot_connect,  // refused, unreachable, the proxy failed or the connection broke
  timed_out,
  certificate,  // the server's certificate was refused
  other,
};

// The reason as the page says it: the Simplified Chinese text, marked for
// the catalogs.
[[nodiscard]] const char* load_failure_reason(LoadFailure failure);

// Where the page's retry link leads: the address that failed, serialized,
// when it is an ERP address (the only kind the main window loads), the start
// address otherwise, so the link always stays inside the navigation policy.
[[nodiscard]] std::string retry_address(std::string_view failed_url);

// The complete HTML document (UTF-8), its texts through `translate` (none:
// Simplified Chinese), in light or dark as the desktop's colour scheme asks.
// Every text from outside, the address included, is escaped.
[[nodiscard]] std::string error_page_html(std::string_view failed_url, LoadFailure failure,
                                          Translate translate = nullptr);

// Text as HTML character data or a quoted attribute value.
[[nodiscard]] std::string escape_html(std::string_view text);

}  // namespace korvel
