// The clip view's rectangle arithmetic: where the pane goes on screen, what of
// it is drawn once page elements cover parts of it, which points let clicks
// through, and when a placement has to rebuild anything.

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
      // left, right, then the overlap's column above and below it
      {"middle", {20, 10, 30, 40}, {{0, 0, 20, 80}, {50, 0, 50, 80}, {20, 0, 30, 10}, {20, 50, 30, 30}}},
      {"top-left corner", {0, 0, 10, 10}, {{10, 0, 90, 80}, {0, 10, 10, 70}}},
      {"right edge, overhanging", {90, 20, 50, 10}, {{0, 0, 90, 80}, {90, 0, 10, 20}, {90, 30, 10, 50}}},
      {"whole pane", {0, 0, 100, 80}, {}},
      {"larger than the pane", {-5, -5, 200, 200}, {}},
      {"only touching the right edge", {100, 0, 10, 80}, {pane}},
      {"only touching the top edge", {0, -10, 100, 10}, {pane}},
      {"no width", {30, 10, 0, 20}, {pane}},
      {"no height", {30, 10, 20, 0}, {pane}},
      {"elsewhere", {300, 300, 10, 10}, {pane}},
  };
  for (const Case& c : cases) EXPECT_EQ(subtract(pane, c.cover), c.pieces) << c.name;
}

// Every grid point of the pane is drawn exactly when no cover's interior
// holds it, and never by two visible rectangles at once.
TEST(ClipGeometry, VisiblePartsAreThePaneMinusTheUnionOfTheCovers) {
  const Rect pane{0, 0, 120, 90};
  const std::vector<std::vector<Rect>> cover_sets = {
      {},
      {{0, 0, 120, 90}},
      {{10, 10, 50, 40}, {30, 30, 60, 50}},  // overlapping
      {{0, 0, 120, 20}, {100, 0, 20, 90}},   // a bar and a column sharing a corner
      {{40, 40, 10, 10}, {40, 40, 10, 10}},  // the same cover twice
      {{20.5, 10.25, 30.5, 5.75}},           // fractions
      {{120, 0, 10, 90}, {0, 30, 0, 10}},    // touching, and without width
  };
  for (const auto& covers : cover_sets) {
    const std::vector<Rect> visible = visible_parts(pane, covers);
    // Off the edges, so that the edge rule of clicks does not come into it.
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
  const std::vector<Rect> untouched = {{120, 0, 10, 90}, {0, 30, 0, 10}, {10, 10, 20, 0}};
  EXPECT_EQ(visible_parts(pane, untouched), std::vector<Rect>{pane});
  // A cover at the top of the page area hides the top of the pane on screen.
  const std::vector<Rect> top_left = {{0, 0, 50, 20}};
  EXPECT_EQ(visible_parts(pane, top_left), (std::vector<Rect>{{50, 0, 70, 90}, {0, 20, 50, 70}}));
}

// On screen: a click exactly on a cover's left or lower edge goes to the page
// underneath, one exactly on its right or upper edge to the pane.
TEST(ClipGeometry, ACoverTakesItsLeftAndLowerEdgesButNotItsRightAndUpperOnes) {
  const std::vector<Rect> covers = {{10, 20, 30, 40}, {0, 0, 0, 50}, {50, 0, 20, 0}};
  struct Case {
    std::string name;
    double x, y;
    bool covered;
  };
  const Case cases[] = {
      {"inside", 25, 40, true},
      {"left edge", 10, 40, true},
      {"lower edge", 25, 60, true},
      {"lower-left corner", 10, 60, true},
      {"right edge", 40, 40, false},
      {"upper edge", 25, 20, false},
      {"upper-left corner", 10, 20, false},
      {"lower-right corner", 40, 60, false},
      {"just left of it", 9.9, 40, false},
      {"just below it", 25, 60.1, false},
      {"a cover without width", 0, 10, false},
      {"a cover without height", 60, 0, false},
  };
  for (const Case& c : cases) EXPECT_EQ(covered(covers, c.x, c.y), c.covered) << c.name;
  EXPECT_FALSE(covered({}, 0, 0));
}

TEST(ClipGeometry, OnScreenScalesByTheZoomAndKeepsTheCoversOnTheirElements) {
  const std::vector<Rect> covers = {{0, 0, 40, 20}, {10, 30, 4, 6}};
  struct Case {
    std::string name;
    Rect page;
    double zoom;
    Target expected;
  };
  const std::vector<Case> cases = {
      {"unzoomed", {100, 50, 200, 100}, 1, {{100, 50, 200, 100}, covers}},
      {"zoomed", {100, 50, 200, 100}, 1.5, {{150, 75, 300, 150}, {{0, 0, 60, 30}, {15, 45, 6, 9}}}},
      // 10.4 → 10 and 30.4 → 30: the covers move by the 0.4 the corner lost
      {"fractions", {10.4, 0.25, 20, 10.5}, 1, {{10, 0, 20, 11}, {{0.4, 0.25, 40, 20}, {10.4, 30.25, 4, 6}}}},
      {"no zoom given", {100, 50, 200, 100}, 0, {{100, 50, 200, 100}, covers}},
  };
  for (const Case& c : cases) {
    const Target t = on_screen(c.page, covers, c.zoom);
    EXPECT_EQ(t.frame, c.expected.frame) << c.name;
    ASSERT_EQ(t.covers.size(), c.expected.covers.size()) << c.name;
    for (size_t i = 0; i < t.covers.size(); ++i) {
      EXPECT_NEAR(t.covers[i].x, c.expected.covers[i].x, 1e-9) << c.name;
      EXPECT_NEAR(t.covers[i].y, c.expected.covers[i].y, 1e-9) << c.name;
      EXPECT_EQ(t.covers[i].width, c.expected.covers[i].width) << c.name;
      EXPECT_EQ(t.covers[i].height, c.expected.covers[i].height) << c.name;
    }
  }
}

TEST(ClipGeometry, UpdateRebuildsOnlyWhenTheSizeOrTheCoversChange) {
  ClipState state;
  const std::vector<Rect> covers = {{0, 0, 50, 20}};
  struct Step {
    std::string name;
    Target target;
    bool moved, redrawn;
    std::vector<Rect> visible;
  };
  const std::vector<Step> steps = {
      {"first placement", {{10, 10, 100, 80}, covers}, true, true, {{50, 0, 50, 80}, {0, 20, 50, 60}}},
      {"the same again", {{10, 10, 100, 80}, covers}, false, false, {{50, 0, 50, 80}, {0, 20, 50, 60}}},
      {"moved, same size", {{30, 40, 100, 80}, covers}, true, false, {{50, 0, 50, 80}, {0, 20, 50, 60}}},
      {"same covers, new size", {{30, 40, 120, 80}, covers}, true, true, {{50, 0, 70, 80}, {0, 20, 50, 60}}},
      {"covers changed",
       {{30, 40, 120, 80}, {{0, 0, 50, 21}}},
       false,
       true,
       {{50, 0, 70, 80}, {0, 21, 50, 59}}},
      {"covers gone", {{30, 40, 120, 80}, {}}, false, true, {{0, 0, 120, 80}}},
      {"still none", {{30, 40, 120, 80}, {}}, false, false, {{0, 0, 120, 80}}},
      {"the same cover twice",
       {{30, 40, 120, 80}, {covers[0], covers[0]}},
       false,
       true,
       {{50, 0, 70, 80}, {0, 20, 50, 60}}},
      {"once again", {{30, 40, 120, 80}, covers}, false, true, {{50, 0, 70, 80}, {0, 20, 50, 60}}},
  };
  for (const Step& s : steps) {
    const Rect frame = s.target.frame;
    const std::vector<Rect> applied = s.target.covers;
    const Change change = update(state, s.target);
    EXPECT_EQ(change.moved, s.moved) << s.name;
    EXPECT_EQ(change.redrawn, s.redrawn) << s.name;
    EXPECT_EQ(state.frame, frame) << s.name;
    EXPECT_EQ(state.covers, applied) << s.name;
    EXPECT_EQ(state.visible, s.visible) << s.name;
  }
}

}  // namespace
}  // namespace whatsapp_browser::clip
}  // namespace korvel
