// The clip view's rectangle arithmetic: what of the pane is drawn once page
// elements cover parts of it, and which points let clicks through.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "whatsapp_browser/clip/geometry.hpp"

namespace korvel {

void PrintTo(const Rect& r, std::ostream* out) {
  *out << "[" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << "]";
}

namespace whatsapp_browser::clip {
namespace {

bool inside(const Rect& r, double x, double y) {
  return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

TEST(ClipGeometry, SubtractGivesTheStripsAroundTheOverlapInOrder) {
  const Rect pane{0, 0, 100, 80};
  struct Case {
    std::string name;
    Rect cover;
    std::vector<Rect> pieces;
  };
  const std::vector<Case> cases = {
      {"middle", {20, 10, 30, 40}, {{0, 0, 20, 80}, {50, 0, 50, 80}, {20, 0, 30, 10}, {20, 50, 30, 30}}},
      {"top-left corner", {0, 0, 10, 10}, {{10, 0, 90, 80}, {0, 10, 10, 70}}},
      {"right edge, overhanging", {90, 20, 50, 10}, {{0, 0, 90, 80}, {90, 0, 10, 20}, {90, 30, 10, 50}}},
      {"whole pane", {0, 0, 100, 80}, {}},
      {"larger than the pane", {-5, -5, 200, 200}, {}},
      {"only touching the right edge", {100, 0, 10, 80}, {pane}},
      {"no width", {30, 10, 0, 20}, {pane}},
      {"no height", {30, 10, 20, 0}, {pane}},
      {"elsewhere", {300, 300, 10, 10}, {pane}},
  };
  for (const Case& c : cases) EXPECT_EQ(subtract(pane, c.cover), c.pieces) << c.name;
}

// Every grid point of the pane is drawn exactly when no cover holds it, and
// never by two visible rectangles at once.
TEST(ClipGeometry, VisiblePartsAreThePaneMinusTheUnionOfTheCovers) {
  const Rect pane{0, 0, 120, 90};
  const std::vector<std::vector<Rect>> cover_sets = {
      {},
      {{0, 0, 120, 90}},
      {{10, 10, 50, 40}, {30, 30, 60, 50}},  // overlapping
      {{0, 0, 120, 20}, {100, 0, 20, 90}},   // a bar and a column sharing a corner
      {{40, 40, 10, 10}, {40, 40, 10, 10}},  // the same cover twice
      {{20.5, 10.25, 30.5, 5.75}},           // fractions
  };
  for (const auto& covers : cover_sets) {
    const std::vector<Rect> visible = visible_parts(pane, covers);
    for (double y = 0.125; y < pane.height; y += 0.5) {
      for (double x = 0.125; x < pane.width; x += 0.5) {
        int drawn = 0;
        for (const Rect& v : visible) drawn += inside(v, x, y) ? 1 : 0;
        ASSERT_EQ(drawn, covered(covers, x, y) ? 0 : 1)
            << "at " << x << ", " << y << " with " << covers.size() << " covers";
      }
    }
  }
  EXPECT_EQ(visible_parts(pane, {}), std::vector<Rect>{pane});
  EXPECT_TRUE(visible_parts(pane, std::vector<Rect>{pane}).empty());
}

TEST(ClipGeometry, ACoverHoldsItsLeftAndTopEdgesButNotItsRightAndBottomOnes) {
  const std::vector<Rect> covers = {{10, 20, 30, 40}, {0, 0, 0, 50}};
  struct Case {
    double x, y;
    bool covered;
  };
  const Case cases[] = {
      {10, 20, true},    // top-left corner
      {10, 59.9, true},  // left edge
      {39.9, 20, true},  // top edge
      {40, 30, false},   // right edge
      {20, 60, false},   // bottom edge
      {9.9, 30, false},  // just left of it
      {0, 10, false},    // a cover without width holds nothing
  };
  for (const Case& c : cases) EXPECT_EQ(covered(covers, c.x, c.y), c.covered) << c.x << ", " << c.y;
}

}  // namespace
}  // namespace whatsapp_browser::clip
}  // namespace korvel
