#pragma once

// Who counts as the ERP: the membership test of URLs, the workspace path, and
// the caller check that every command repeats where its work is done.

#include <optional>
#include <string_view>

#include "foundation/page_contract.hpp"
#include "foundation/platform.hpp"
#include "url/url.hpp"

namespace korvel {

// The label of the main window's web view, the only view that may call
// commands.
inline constexpr std::string_view main_window_label = contract::main_view_label;

// True when the URL's origin is the ERP origin and it carries no user name
// and no password. A blob URL made by an ERP page has the ERP origin.
[[nodiscard]] bool belongs_to_erp(const url::Url& url);
[[nodiscard]] bool belongs_to_erp(std::string_view url_text);

// The ERP page that hosts the WhatsApp pane: the path "/whatsapp" once every
// trailing "/" is removed; query and fragment are not part of the path.
inline constexpr std::string_view workspace_path = contract::workspace_path;
[[nodiscard]] bool is_workspace_path(std::string_view pathname);

// The page the caller shows, when the caller is the main window's web view
// and its current URL can be read, parses and belongs to the ERP; nothing
// otherwise. Callers then look at the page's path.
[[nodiscard]] std::optional<url::Url> main_window_erp_page(const WebView& caller);

}  // namespace korvel
