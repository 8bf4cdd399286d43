// The main web view's navigation hook: the main window's navigation policy
// (main/navigation_policy.hpp), and the pane's release when the page leaves
// the workspace for another ERP page.

#include "client/commands.hpp"
#include "main/navigation_policy.hpp"
#include "whatsapp_browser/browser_pane.hpp"

namespace korvel {

bool navigation_hook(App& app, std::string_view url_text) {
  const NavigationDecision decision = decide_navigation(app.launcher, url_text);
  if (decision == NavigationDecision::allow_and_release) whatsapp_browser::release_pane(app);
  return decision != NavigationDecision::cancel;
}

}  // namespace korvel
