/*
 * Turns a placement request into a pane frame on whole pixels and the list of rectangles still
 * visible around the covers. The result of on_screen is meant for update, which compares it with
 * the caller's ClipState and rebuilds the visible pieces only when size or covers changed. Nothing
 * is kept here between calls, so the comparison works only if the caller passes the same ClipState
 * each time.
 */
#include "whatsapp_browser/clip/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace korvel::whatsapp_browser::clip {

namespace {

Rect intersection(const Rect& a, const Rect& b) {
  const double left = std::max(a.x, b.x);
  const double top = std::max(a.y, b.y);
  const double right = std::min(a.x + a.width, b.x + b.width);
  const double bottom = std::min(a.y + a.height, b.y + b.height);
  if (right <= left || bottom <= top) return Rect{};
  return Rect{left, top, right - left, bottom - top};
}

bool has_area(const Rect& r) { return r.width > 0 && r.height > 0; }

}  // namespace

std::vector<Rect> subtract(const Rect& r, const Rect& c) {
  const Rect i = intersection(r, c);
  if (!has_area(i)) return {r};
  // For r 100 by 100 at 0,0 and an overlap of 40 by 50 at 20,30 the pieces are 20x100, 40x100,
  // 40x30 and 40x20: 8000 in area, which is 10000 less the overlap's 2000.
  const Rect candidates[] = {
      {r.x, r.y, i.x - r.x, r.height},                                   // left
      {i.x + i.width, r.y, r.x + r.width - (i.x + i.width), r.height},   // right
      {i.x, r.y, i.width, i.y - r.y},                                    // from r's smallest y
      {i.x, i.y + i.height, i.width, r.y + r.height - (i.y + i.height)}  // to r's largest y
  };
  std::vector<Rect> pieces;
  for (const Rect& piece : candidates)
    if (has_area(piece)) pieces.push_back(piece);
  return pieces;
}

std::vector<Rect> visible_parts(const Rect& bounds, std::span<const Rect> covers) {
  std::vector<Rect> visible;
  if (has_area(bounds)) visible.push_back(bounds);
  for (const Rect& cover : covers) {
    std::vector<Rect> next;
    for (const Rect& v : visible) {
      std::vector<Rect> pieces = subtract(v, cover);
      next.insert(next.end(), pieces.begin(), pieces.end());
    }
    // Later covers cut only what is left, so overlapping covers do no harm and the pieces stay
    // disjoint.
    visible = std::move(next);
  }
  return visible;
}

bool covered(std::span<const Rect> covers, double x, double y) {
  // A cover without width or height holds no point: both ranges are empty.
  return std::ranges::any_of(
      covers, [&](const Rect& c) { return c.x <= x && x < c.x + c.width && c.y < y && y <= c.y + c.height; });
}

Target on_screen(const Rect& page_rect, std::span<const Rect> covers, double zoom) {
  if (!std::isfinite(zoom) || zoom <= 0) zoom = 1;
  // Edges are rounded, not the width: x 10 and width 50 at zoom 1.25 give edges 13 and 75, so
  // width 62.
  const double left = std::round(page_rect.x * zoom), top = std::round(page_rect.y * zoom);
  const double right = std::round((page_rect.x + page_rect.width) * zoom);
  const double bottom = std::round((page_rect.y + page_rect.height) * zoom);
  Target target{Rect{left, top, std::max(0.0, right - left), std::max(0.0, bottom - top)}, {}};
  // The covers are relative to the page rectangle's own corner, which
  // rounding may have moved by a fraction of a pixel.
  const double shift_x = page_rect.x * zoom - left, shift_y = page_rect.y * zoom - top;
  target.covers.reserve(covers.size());
  for (const Rect& c : covers)
    target.covers.push_back(
        Rect{c.x * zoom + shift_x, c.y * zoom + shift_y, c.width * zoom, c.height * zoom});
  return target;
}

Change update(ClipState& state, Target target) {
  Change change;
  // Must be read before the frame is overwritten below.
  const bool same_size = state.frame.width == target.frame.width && state.frame.height == target.frame.height;
  if (!(state.frame == target.frame)) {
    state.frame = target.frame;
    change.moved = true;
  }
  if (same_size && state.covers == target.covers) return change;
  const Rect bounds{0, 0, state.frame.width, state.frame.height};
  // Needs the covers before the next line moves them away.
  state.visible = visible_parts(bounds, target.covers);
  state.covers = std::move(target.covers);
  change.redrawn = true;
  return change;
}

}  // namespace korvel::whatsapp_browser::clip
