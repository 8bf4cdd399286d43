#pragma once

// The main window's own page for a top-level load that failed (see
// main/error_page.hpp), in place of the engine's one line of text.

#include <webkit/webkit.h>

#include <functional>
#include <optional>

#include "main/error_page.hpp"

namespace korvel::shell {

// The address the error page is shown under. It is no ERP address, so the
// permission rule admits no command from the page while it is shown, and
// the navigation hook never sees it (the engine shows substitute content for
// a failed load without asking).
inline constexpr const char* error_page_address = "about:blank";

// The kind of failure behind a load-failed error, or nothing for the
// failures that are no fault to show: a load that was stopped or replaced,
// or one turned into a download.
[[nodiscard]] std::optional<LoadFailure> classify_load_failure(const GError* error);

// Main thread. Shows the error page in `view` for every top-level load that
// fails, and then calls `shown` (main thread); frames, whose failures the
// view does not report, keep the engine's behaviour. A certificate that the
// engine refused stays refused: the page only says so.
void show_error_pages(WebKitWebView* view, std::function<void()> shown);

}  // namespace korvel::shell
