#pragma once

// The managed WhatsApp pane state shared by the WhatsApp commands and the
// main window's navigation hook.

#include <expected>
#include <memory>
#include <string>

#include "main/app.hpp"

namespace korvel::whatsapp_browser {

class BrowserPane {
 public:
  // Fails when the pane's HTTP client cannot be built; start-up then stops.
  [[nodiscard]] static std::expected<std::shared_ptr<BrowserPane>, std::string> create();

  // Drops the lease, invalidates bindings in flight and closes the pane.
  void release(App& app);
};

// The detached task the navigation hook starts when the main window leaves
// the workspace: looks up the managed pane and releases it.
[[nodiscard]] Task<void> release_pane(App& app);

}  // namespace korvel::whatsapp_browser
