#pragma once

// The client's own settings file on this desktop: $XDG_CONFIG_HOME/APP_ID/
// settings.json (main/client_settings.hpp says what it holds). Read once at
// start-up; every change is written whole on a worker thread of its own,
// the latest change last.

#include <webkit/webkit.h>

#include <filesystem>
#include <functional>

#include "main/client_settings.hpp"

namespace korvel::shell {

class SettingsFile {
 public:
  // Main thread. The client's settings, read from the file on first use.
  static SettingsFile& get();

  [[nodiscard]] const ClientSettings& current() const noexcept { return settings_; }
  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

  // Main thread. Change one setting and have the file replaced; a change
  // to what is already there writes nothing.
  void set_zoom_level(double level);
  void set_pane_proxy(PaneProxy proxy);

  // Main thread, once the event loop has ended: waits for the writes still
  // to do, so a change made just before quitting is kept. Later changes are
  // not written.
  static void finish_writes();

 private:
  SettingsFile();
  void save();

  std::filesystem::path path_;
  ClientSettings settings_;
};

// Main thread. Gives a WhatsApp pane's session the proxy the settings name:
// called at every pane creation, so a change applies from the next pane on.
// The main window's session is never given it.
void apply_pane_proxy(WebKitNetworkSession* session);

}  // namespace korvel::shell
