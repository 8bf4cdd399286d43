#pragma once

// Quitting without losing what the pages stored a moment before: the engine
// writes a page's local storage to disk only some time after the page set it
// (about half a second), so a client that ended at once with its windows
// would lose the last values.

#include <gtk/gtk.h>

#include <chrono>

namespace korvel::shell {

// The longest the client stays on after the user closed it, with its windows
// already gone, waiting for the engine.
inline constexpr std::chrono::milliseconds web_data_wait_bound{2000};

// Main thread, once, before the event loop runs. When the application shuts
// down (the main window closed, or Quit), its windows disappear at once; the
// event loop runs on until every page's storage changes have reached the
// engine's store, the pages are closed, and the engine's delay before it
// writes them has passed and one more round trip through each persistent
// store has come back, or until the bound has passed.
void keep_web_data_on_quit(GtkApplication* application);

}  // namespace korvel::shell
