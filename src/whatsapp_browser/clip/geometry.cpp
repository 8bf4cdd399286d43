#include "whatsapp_browser/clip/geometry.hpp"

#include <algorithm>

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
  const Rect candidates[] = {
      {r.x, r.y, i.x - r.x, r.height},                                   // left
      {i.x + i.width, r.y, r.x + r.width - (i.x + i.width), r.height},   // right
      {i.x, r.y, i.width, i.y - r.y},                                    // above
      {i.x, i.y + i.height, i.width, r.y + r.height - (i.y + i.height)}  // below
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
    visible = std::move(next);
  }
  return visible;
}

bool covered(std::span<const Rect> covers, double x, double y) {
  return std::ranges::any_of(covers, [&](const Rect& c) {
    return has_area(c) && x >= c.x && x < c.x + c.width && y >= c.y && y < c.y + c.height;
  });
}

}  // namespace korvel::whatsapp_browser::clip
