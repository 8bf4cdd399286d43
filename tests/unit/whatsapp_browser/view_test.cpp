// whatsapp_view up to the pane's creation: who may call it, what needs a
// lease, and the limits on the pane's rectangle and covers.

#include "whatsapp_browser/view.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pane_fakes.hpp"

namespace korvel::whatsapp_browser {
namespace {

using namespace testing_fakes;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

struct GeometryCase {
  const char* name;
  std::optional<double> x, y, width, height;
  bool valid;
};

class Geometry : public testing::TestWithParam<GeometryCase> {};

TEST_P(Geometry, KeepsThePaneOnThePageAndLargeEnough) {
  const GeometryCase& c = GetParam();
  EXPECT_EQ(valid_geometry(c.x, c.y, c.width, c.height), c.valid);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, Geometry,
    testing::Values(GeometryCase{"smallest", 0, 0, 48, 48, true},
                    GeometryCase{"largest", 16000, 16000, 16000, 16000, true},
                    GeometryCase{"negative_zero_counts_as_zero", -0.0, -0.0, 48, 48, true},
                    GeometryCase{"fractions", 0.5, 10.25, 48.5, 600.75, true},
                    GeometryCase{"width_47_9", 0, 0, 47.9, 48, false},
                    GeometryCase{"height_47_9", 0, 0, 48, 47.9, false},
                    GeometryCase{"x_minus_1", -1, 0, 48, 48, false},
                    GeometryCase{"y_16000_5", 0, 16000.5, 48, 48, false},
                    GeometryCase{"width_16000_1", 0, 0, 16000.1, 48, false},
                    GeometryCase{"x_not_a_number", nan, 0, 48, 48, false},
                    GeometryCase{"height_infinite", 0, 0, 48, inf, false},
                    GeometryCase{"height_missing", 0, 0, 48, std::nullopt, false},
                    GeometryCase{"x_missing", std::nullopt, 0, 48, 48, false}),
    [](const testing::TestParamInfo<GeometryCase>& info) { return std::string(info.param.name); });

struct CoversCase {
  const char* name;
  std::vector<std::array<double, 4>> covers;
  bool valid;
};

class CoverLimits : public testing::TestWithParam<CoversCase> {};

// The pane area of every case is 100 x 50.
TEST_P(CoverLimits, AcceptAtMostTwoCoversInsideTheArea) {
  const CoversCase& c = GetParam();
  EXPECT_EQ(valid_covers(c.covers, 100, 50), c.valid);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, CoverLimits,
    testing::Values(CoversCase{"none", {}, true}, CoversCase{"whole_area", {{0, 0, 100, 50}}, true},
                    CoversCase{"two", {{0, 0, 10, 10}, {90, 40, 10, 10}}, true},
                    CoversCase{"right_edge_over_by_0_0005", {{0, 0, 100.0005, 10}}, true},
                    CoversCase{"bottom_edge_over_by_0_0009", {{0, 40, 10, 10.0009}}, true},
                    CoversCase{"right_edge_over_by_0_01", {{0, 0, 100.01, 10}}, false},
                    CoversCase{"bottom_edge_over_by_0_01", {{0, 45, 10, 5.01}}, false},
                    CoversCase{"three_valid_covers", {{0, 0, 1, 1}, {1, 1, 1, 1}, {2, 2, 1, 1}}, false},
                    CoversCase{"negative_x", {{-1, 0, 10, 10}}, false},
                    CoversCase{"negative_width", {{10, 0, -1, 10}}, false},
                    CoversCase{"not_a_number", {{0, nan, 10, 10}}, false},
                    CoversCase{"infinite", {{0, 0, inf, 10}}, false}),
    [](const testing::TestParamInfo<CoversCase>& info) { return std::string(info.param.name); });

CommandResult refused(std::string_view message) { return std::unexpected(std::string(message)); }

WhatsappViewArgs show(double x, double y, double width, double height,
                      std::optional<std::vector<std::array<double, 4>>> covers = std::nullopt) {
  return {.action = "show", .x = x, .y = y, .width = width, .height = height, .covers = std::move(covers)};
}

CommandResult view(PaneApp& p, WhatsappViewArgs args, std::shared_ptr<WebView> caller = nullptr) {
  if (caller == nullptr) caller = p.main;
  return run(p.runtime,
             whatsapp_view(CommandContext{.caller = std::move(caller), .app = p.app}, std::move(args)));
}

const std::string no_lease = "需要岚舟外贸工具 会话授权。";

TEST(View, OnlyTheMainWindowOnTheErpMayCall) {
  PaneApp p;
  auto popup = p.shell.add("popup", erp("/whatsapp"));
  auto foreign = p.shell.add("other", "https://example.org/whatsapp");
  p.main->navigate("https://example.org/whatsapp");
  for (const auto& caller : {std::shared_ptr<WebView>(popup), std::shared_ptr<WebView>(p.main)})
    EXPECT_EQ(view(p, {.action = "release"}, caller), refused("当前窗口无法访问 WhatsApp 浏览器。"));
  EXPECT_EQ(p.pane->generation(), 0u);
}

TEST(View, ReleaseAndHideNeedNoLease) {
  PaneApp p;
  p.main->navigate(erp("/"));
  EXPECT_EQ(view(p, {.action = "release"}), Json(false));
  EXPECT_EQ(p.pane->generation(), 1u);
  EXPECT_EQ(view(p, {.action = "hide"}), Json(false));  // no pane

  auto pane = p.open_pane();
  EXPECT_EQ(view(p, {.action = "hide"}), Json(false));
  EXPECT_EQ(pane->hides.load(), 1);
  pane->hide_error = "the shell refused to hide";
  EXPECT_EQ(view(p, {.action = "hide"}), refused("the shell refused to hide"));
}

TEST(View, EverythingElseNeedsALiveLeaseOnTheWorkspace) {
  PaneApp p;
  // Without a lease the page hears about the lease, whatever else is wrong.
  for (WhatsappViewArgs args : {WhatsappViewArgs{.action = "reload"}, show(0, 0, 48, 48), show(-1, 0, 1, 1),
                                WhatsappViewArgs{.action = "Show"}})
    EXPECT_EQ(view(p, args), refused(no_lease)) << args.action;

  ASSERT_TRUE(p.bind_granted(profile_a, 60000));
  p.main->navigate(erp("/"));
  EXPECT_EQ(view(p, show(0, 0, 48, 48)), refused(no_lease));
  p.main->navigate(erp("/whatsapp/"));
  EXPECT_EQ(view(p, {.action = "reload"}), Json(false));

  // A lapsed lease counts as none.
  p.clock->advance(std::chrono::milliseconds(60000));
  EXPECT_EQ(view(p, {.action = "reload"}), refused(no_lease));
}

TEST(View, ChecksTheActionThenTheGeometryThenTheCovers) {
  PaneApp p;
  ASSERT_TRUE(p.bind_granted(profile_a, 60000));
  for (const char* action : {"", "Show", "SHOW", "open"})
    EXPECT_EQ(view(p, {.action = action}), refused("无法识别浏览器操作。")) << action;
  EXPECT_EQ(view(p, {.action = "show"}), refused("WhatsApp 显示区域尺寸无效。"));
  EXPECT_EQ(view(p, show(0, 0, 47.9, 48, std::vector<std::array<double, 4>>(3))),
            refused("WhatsApp 显示区域尺寸无效。"));
  EXPECT_EQ(view(p, show(0, 0, 48, 48, std::vector<std::array<double, 4>>(3))),
            refused("WhatsApp 覆盖区域无效。"));
}

TEST(View, ReloadClearsTheLoadedFlagAndHidesBeforeReloading) {
  PaneApp p;
  ASSERT_TRUE(p.bind_granted(profile_a, 60000));
  auto pane = p.open_pane(profile_a);
  ASSERT_TRUE(p.pane->page_loaded()->load());
  EXPECT_EQ(view(p, {.action = "reload"}), Json(false));
  EXPECT_FALSE(p.pane->page_loaded()->load());
  EXPECT_EQ(pane->hides.load(), 1);
  EXPECT_EQ(pane->reloads.load(), 1);

  // The shell's error text is the answer, and what was done before it stays
  // done.
  p.pane->page_loaded()->store(true);
  pane->reload_error = "the shell refused to reload";
  EXPECT_EQ(view(p, {.action = "reload"}), refused("the shell refused to reload"));
  EXPECT_FALSE(p.pane->page_loaded()->load());
  EXPECT_EQ(pane->hides.load(), 2);

  pane->hide_error = "the shell refused to hide";
  EXPECT_EQ(view(p, {.action = "reload"}), refused("the shell refused to hide"));
  EXPECT_EQ(pane->reloads.load(), 2);  // not asked once hiding failed
}

TEST(View, AnUnusableOperationLockAnswersBrowserFailure) {
  PaneApp p;
  auto pane = p.open_pane();
  pane->throw_on_hide = true;
  EXPECT_THROW(p.pane->release(p.app), std::runtime_error);  // ends abnormally under the lock
  pane->throw_on_hide = false;
  EXPECT_EQ(view(p, {.action = "hide"}), refused("浏览器操作失败"));
  EXPECT_EQ(view(p, show(0, 0, 48, 48)), refused("浏览器操作失败"));
}

}  // namespace
}  // namespace korvel::whatsapp_browser
