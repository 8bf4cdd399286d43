#pragma once

// The menu bar of the client: the application menu named after the product,
// File, Edit, View, Window and Help, with their actions and shortcuts.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace korvel::shell {

// Main thread, from the application's startup. Installs the actions, their
// shortcuts and the menu bar model.
void install_menu_bar(GtkApplication* application);

// Main thread. Gives a window that shows a page in `overlay` (the main
// window, a separate ERP window) its find bar and the mouse's back and
// forward buttons.
void connect_page_window(GtkWindow* window, GtkOverlay* overlay);

// Main thread. Lets the Edit menu reach the web view of `window` that last
// had the keyboard focus (`primary` until another one gets it).
void track_editing_target(GtkWindow* window, WebKitWebView* primary);

}  // namespace korvel::shell
