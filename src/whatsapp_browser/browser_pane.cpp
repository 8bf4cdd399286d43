#include "whatsapp_browser/browser_pane.hpp"

namespace korvel::whatsapp_browser {

std::expected<std::shared_ptr<BrowserPane>, std::string> BrowserPane::create() {
  return std::make_shared<BrowserPane>();
}

void BrowserPane::release(App&) {}

Task<void> release_pane(App& app) {
  if (auto pane = app.state.get<BrowserPane>()) pane->release(app);
  co_return;
}

}  // namespace korvel::whatsapp_browser
