// The main web view's navigation hook: the main window's navigation policy,
// and the pane's release when the page leaves the workspace.

#include "client/commands.hpp"
#include "main/navigation.hpp"
#include "whatsapp_browser/browser_pane.hpp"

namespace korvel {

bool navigation_hook(App& app, std::string_view url_text) {
  switch (decide_navigation(url_text)) {
    case NavigationDecision::allow:
      return true;
    case NavigationDecision::allow_and_release:
      whatsapp_browser::release_pane(app);
      return true;
    case NavigationDecision::cancel:
      open_external(app.launcher, url_text);
      return false;
  }
  return false;
}

}  // namespace korvel
