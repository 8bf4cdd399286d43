#pragma once

// Find in page: a bar over the top right corner of a window's page with a
// search field, the number of matches, previous, next and close. It searches
// the page that had the keyboard focus when it was opened: the ERP page, or
// the WhatsApp pane over it.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace korvel::shell {

// Main thread. Gives `window` a find bar in `overlay`, which holds the
// window's page.
void install_find_bar(GtkWindow* window, GtkOverlay* overlay);

// Main thread. Opens the bar of `window` for `page` (or focuses it again),
// with the field's text selected; a window without a bar does nothing.
void open_find_bar(GtkWindow* window, WebKitWebView* page);

// Main thread. The next or previous match of the open bar's text; opens the
// bar when it is closed.
void find_again(GtkWindow* window, WebKitWebView* page, bool backwards);

}  // namespace korvel::shell
