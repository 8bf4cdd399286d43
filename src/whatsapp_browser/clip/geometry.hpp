#pragma once

// The rectangle arithmetic of the pane's clip view: where the pane goes in
// the window's overlay, which parts of it are drawn and which points take
// clicks, once the page has said which of its own elements lie over the pane.
// Unless said otherwise, rectangles are in the pane's own coordinates: origin
// at its top-left corner, y downwards, as GTK lays widgets out.

#include <span>
#include <vector>

#include "foundation/platform.hpp"

namespace korvel::whatsapp_browser::clip {

// `r` without `c`, as at most four disjoint rectangles in a fixed order: the
// strip left of the overlap and the one right of it (both r's full height),
// then the strip between r's smallest y and the overlap and the one between
// the overlap and r's largest y (both the overlap's width only). With y
// downwards the third strip is the one above the overlap on screen. Pieces
// without area are left out; a cover that misses `r`, only touches its edge
// or has no area leaves `r` whole.
[[nodiscard]] std::vector<Rect> subtract(const Rect& r, const Rect& c);

// `bounds` minus the union of `covers`, as disjoint rectangles: what of the
// pane is drawn. Each cover in turn is subtracted from every piece left by the
// ones before it, in order.
[[nodiscard]] std::vector<Rect> visible_parts(const Rect& bounds, std::span<const Rect> covers);

// True when one of `covers` holds the point, so that a click there goes to
// the page underneath instead of the pane. A cover holds its left edge and its
// lower edge on screen, not its right or upper edge: cx <= x < cx + cw and
// cy < y <= cy + ch. The rule comes from a system whose view coordinates run
// bottom-up, where a rectangle holds its minimum edges (left and bottom); the
// bottom edge on screen is the larger y here, where y runs downwards, so the
// cover's smaller y is the edge it leaves to the pane.
[[nodiscard]] bool covered(std::span<const Rect> covers, double x, double y);

// What the clip view keeps between placements.
struct ClipState {
  // Where the clip view is, in the coordinates of the main web view's widget.
  Rect frame;
  // The covers last applied, in the clip view's own coordinates.
  std::vector<Rect> covers;
  // The frame's bounds minus the covers: the parts of the pane drawn.
  std::vector<Rect> visible;
};

// Where the pane goes on screen for one placement request.
struct Target {
  // In the main web view widget's coordinates, on whole pixels as the
  // overlay allocates them.
  Rect frame;
  // In the pane's own coordinates.
  std::vector<Rect> covers;
};

// The request's page rectangle and covers (CSS pixels of the main page,
// covers relative to the rectangle's top-left corner) on screen, when the main
// web view shows its page at `zoom`. The frame's edges are rounded to whole
// pixels and the covers moved with its corner, so they stay where the page's
// elements are.
[[nodiscard]] Target on_screen(const Rect& page_rect, std::span<const Rect> covers, double zoom);

// What a placement changed.
struct Change {
  bool moved = false;    // the frame differs: the overlay must lay it out again
  bool redrawn = false;  // the visible parts were rebuilt: the pane must be drawn again
};

// Applies a placement. The frame is taken when it differs. The visible parts
// are rebuilt only when the frame's size or the covers (count and every
// number, in order) differ from what `state` holds; a placement with the same
// size and covers changes nothing else.
Change update(ClipState& state, Target target);

}  // namespace korvel::whatsapp_browser::clip
