#pragma once

// The web view type of child views laid over a window's main web view (the
// WhatsApp pane): a WebKitWebView that knows its frame in the overlay and the
// parts of it that page elements underneath cover. Covered parts are not
// drawn, and a point in them is not part of the view, so a click there goes
// to the main view below. Covers are in the view's own coordinates (origin
// at its top-left corner, y downwards).

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <vector>

#include "foundation/platform.hpp"

namespace korvel::shell {

// Main thread. A new child view (a floating reference, like any new widget)
// with its own session, content manager and settings, unrelated to any other
// view.
[[nodiscard]] WebKitWebView* child_view_new(WebKitNetworkSession* session, WebKitUserContentManager* manager,
                                            WebKitSettings* settings);

// Main thread. True for a view made by child_view_new.
[[nodiscard]] bool is_child_view(GtkWidget* widget);

// Main thread. Puts the child view into `overlay` as an overlay at `frame`
// (in the coordinates of the overlay's main child), hidden.
void child_view_add_to(WebKitWebView* view, GtkOverlay* overlay, const Rect& frame);

// Main thread. Moves the view to `frame` and applies `covers`; visibility is
// left to the caller.
void child_view_place(WebKitWebView* view, const Rect& frame, std::vector<Rect> covers);

}  // namespace korvel::shell
