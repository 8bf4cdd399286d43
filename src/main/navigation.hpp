#pragma once

// The navigation policy of the main window: which URLs belong to the ERP,
// which may leave the client for the desktop's default handler, and what the
// three hooks of the main web view answer.

#include <string_view>

#include "foundation/erp.hpp"
#include "foundation/platform.hpp"
#include "url/url.hpp"

namespace korvel {

// Hands https and mailto URLs without credentials to the desktop; anything
// else is dropped without a word.
void open_external(Launcher& launcher, std::string_view url_text);

enum class NavigationDecision {
  allow,              // the workspace page: the pane stays
  allow_and_release,  // another ERP page: the pane is released in the background
  cancel,             // not the ERP: handed to open_external, the window stays
};

// Main thread. Navigation of the main web view (top-level document and frames).
[[nodiscard]] NavigationDecision decide_navigation(std::string_view url_text);

// Main thread. A request for a new window: true opens an ERP page in a plain
// window of its own; false means the URL was handed to open_external.
[[nodiscard]] bool decide_new_window(Launcher& launcher, std::string_view url_text);

// Main thread. Downloads are accepted from the ERP only; a refused one is
// dropped without any message.
[[nodiscard]] bool decide_download(std::string_view url_text);

}  // namespace korvel
