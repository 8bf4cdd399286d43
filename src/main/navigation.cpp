#include "main/navigation.hpp"

#include <string>

#include "config.hpp"

namespace korvel {

bool belongs_to_erp(const url::Url& url) {
  return url.origin() == config::erp_origin && url.username().empty() && url.password().empty();
}

bool belongs_to_erp(std::string_view url_text) {
  auto url = url::parse(url_text);
  return url && belongs_to_erp(*url);
}

bool is_workspace_path(std::string_view pathname) {
  while (!pathname.empty() && pathname.back() == '/') pathname.remove_suffix(1);
  return pathname == workspace_path;
}

void open_external(Launcher& launcher, std::string_view url_text) {
  auto url = url::parse(url_text);
  if (!url) return;
  if (url->protocol() != "https:" && url->protocol() != "mailto:") return;
  if (!url->username().empty() || !url->password().empty()) return;
  launcher.launch(std::string(url_text));
}

NavigationDecision decide_navigation(std::string_view url_text) {
  auto url = url::parse(url_text);
  // A URL that does not parse never reaches the hook in the engine this
  // policy was written for; such navigations proceed.
  if (!url) return NavigationDecision::allow;
  if (!belongs_to_erp(*url)) return NavigationDecision::cancel;
  if (is_workspace_path(url->pathname())) return NavigationDecision::allow;
  return NavigationDecision::allow_and_release;
}

bool decide_new_window(Launcher& launcher, std::string_view url_text) {
  if (belongs_to_erp(url_text)) return true;
  open_external(launcher, url_text);
  return false;
}

bool decide_download(std::string_view url_text) { return belongs_to_erp(url_text); }

}  // namespace korvel

#include "main/app.hpp"
#include "whatsapp_browser/browser_pane.hpp"

namespace korvel {

bool navigation_hook(App& app, std::string_view url_text) {
  switch (decide_navigation(url_text)) {
    case NavigationDecision::allow:
      return true;
    case NavigationDecision::allow_and_release:
      app.runtime.spawn(whatsapp_browser::release_pane(app));
      return true;
    case NavigationDecision::cancel:
      open_external(app.launcher, url_text);
      return false;
  }
  return false;
}

}  // namespace korvel
