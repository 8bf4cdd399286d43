#pragma once

// The rectangle arithmetic of the pane's clip view: which parts of the pane
// are drawn and which points take clicks, once the page has said which of its
// own elements lie over the pane. Every rectangle is in the pane's own
// coordinates (origin at its top-left corner, y downwards).

#include <span>
#include <vector>

#include "foundation/platform.hpp"

namespace korvel::whatsapp_browser::clip {

// `r` without `c`, as at most four disjoint rectangles in a fixed order: the
// strip left of the overlap and the one right of it (both r's full height),
// then the strips above and below the overlap (the overlap's width only).
// Pieces without area are left out; a cover that misses `r`, only touches its
// edge or has no area leaves `r` whole.
[[nodiscard]] std::vector<Rect> subtract(const Rect& r, const Rect& c);

// `bounds` minus the union of `covers`, as disjoint rectangles: what of the
// pane is drawn.
[[nodiscard]] std::vector<Rect> visible_parts(const Rect& bounds, std::span<const Rect> covers);

// True when one of `covers` holds the point; the left and top edges belong to
// a cover, the right and bottom ones do not. A covered point's click goes to
// the page underneath.
[[nodiscard]] bool covered(std::span<const Rect> covers, double x, double y);

}  // namespace korvel::whatsapp_browser::clip
