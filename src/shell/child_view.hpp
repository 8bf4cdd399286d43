#pragma once

// Child views laid over a window's main web view (the WhatsApp pane). Each
// one is a WebKitWebView of our own type, wrapped from its creation in a clip
// view: a widget in the window's overlay that holds the web view as its only
// child, keeps the covers last applied and the visible parts they leave, and
// draws the child only inside those parts. Covered points are not part of
// the web view, so a click there goes to the main view below.
//
// Placements come in the main page's CSS pixels; the clip view is placed in
// the main web view widget's coordinates, scaled by the main view's zoom.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <vector>

#include "foundation/platform.hpp"

namespace korvel::shell {

// Main thread. A new child view (a floating reference, like any new widget)
// with its own session, content manager, settings and website policies
// (the engine's default ones when null), unrelated to any other view.
[[nodiscard]] WebKitWebView* child_view_new(WebKitNetworkSession* session, WebKitUserContentManager* manager,
                                            WebKitSettings* settings,
                                            WebKitWebsitePolicies* policies = nullptr);

// Main thread. True for a view made by child_view_new.
[[nodiscard]] bool is_child_view(GtkWidget* widget);

// Main thread. Wraps the child view in a new clip view, which goes into
// `overlay` as an overlay at `frame` (the main page's coordinates, without
// covers), and hides the view. The overlay's main child is the main web view.
void child_view_add_to(WebKitWebView* view, GtkOverlay* overlay, const Rect& frame);

// Main thread. Moves the view to `frame` and applies `covers` (relative to
// the frame's corner), both in the main page's coordinates. Only what changed
// is laid out or drawn again: the same frame and covers change nothing.
// Visibility is left to the caller.
void child_view_place(WebKitWebView* view, const Rect& frame, std::vector<Rect> covers);

// Main thread. Takes a child view's clip view, and with it the view, out of
// its overlay; false when `view` is not a wrapped child view.
bool child_view_remove(GtkWidget* view);

// Main thread. How many times the view's clip view has been drawn, for
// tests and benchmarks that check placements redraw nothing; 0 for a view
// that is not wrapped.
[[nodiscard]] unsigned child_view_draw_count(WebKitWebView* view);

}  // namespace korvel::shell
