#include "foundation/erp.hpp"

#include "config.hpp"
#include "foundation/origin.hpp"

namespace korvel {

bool belongs_to_erp(const url::Url& url) { return has_origin_without_credentials(url, config::erp_origin); }

bool belongs_to_erp(std::string_view url_text) {
  auto url = url::parse(url_text);
  return url && belongs_to_erp(*url);
}

bool is_workspace_path(std::string_view pathname) {
  while (!pathname.empty() && pathname.back() == '/') pathname.remove_suffix(1);
  return pathname == workspace_path;
}

std::optional<url::Url> main_window_erp_page(const WebView& caller) {
  if (caller.label() != main_window_label) return std::nullopt;
  auto text = caller.current_url();
  if (!text) return std::nullopt;
  auto url = url::parse(*text);
  if (!url || !belongs_to_erp(*url)) return std::nullopt;
  return std::move(*url);
}

}  // namespace korvel
