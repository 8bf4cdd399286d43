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

namespace m = contract::messages;

// What the fake shell is told to fail with. whatsapp_view hands such a text
// on as the shell gave it; every other refusal is worded by the command and
// must be one of the messages of its row.
const std::string hide_failure = "the shell refused to hide";
const std::string reload_failure = "the shell refused to reload";
const std::string make_failure = "the window has no room for the pane";
const std::string place_failure = "the pane cannot be placed";

bool shell_text(std::string_view text) {
  for (const std::string& failure : {hide_failure, reload_failure, make_failure, place_failure})
    if (text == failure) return true;
  return false;
}

CommandResult refused(std::string_view message) { return std::unexpected(std::string(message)); }

WhatsappViewArgs show(double x, double y, double width, double height,
                      std::optional<std::vector<std::array<double, 4>>> covers = std::nullopt) {
  return {.action = "show", .x = x, .y = y, .width = width, .height = height, .covers = std::move(covers)};
}

CommandResult view(PaneApp& p, WhatsappViewArgs args, std::shared_ptr<WebView> caller = nullptr) {
  if (caller == nullptr) caller = p.main;
  CommandResult result = run(
      p.runtime, whatsapp_view(CommandContext{.caller = std::move(caller), .app = p.app}, std::move(args)));
  if (!result && !shell_text(result.error())) {
    EXPECT_TRUE(listed_for(contract::whatsapp_view, result.error()));
  }
  return result;
}

const std::string_view no_lease = m::view_lease_required;

TEST(View, OnlyTheMainWindowOnTheErpMayCall) {
  PaneApp p;
  auto popup = p.shell.add("popup", erp("/whatsapp"));
  auto foreign = p.shell.add("other", "https://example.org/whatsapp");
  p.main->navigate("https://example.org/whatsapp");
  for (const auto& caller : {std::shared_ptr<WebView>(popup), std::shared_ptr<WebView>(p.main)})
    EXPECT_EQ(view(p, {.action = "release"}, caller), refused(m::view_caller_refused));
  EXPECT_EQ(p.pane->generation(), 0u);
}

TEST(View, ReleaseAndHideNeedNoLease) {
  PaneApp p;
  p.main->navigate(erp("/"));
  EXPECT_EQ(view(p, {.action = "release"}), Json(false));
  EXPECT_EQ(p.pane->generation(), 1u);
  EXPECT_EQ(view(p, {.action = "hide"}), Json(false));  // no pane

  // A pane whose lease lapsed, on a page that left the workspace.
  p.main->navigate(erp("/whatsapp"));
  ASSERT_TRUE(p.bind_granted(profile_a, 60000));
  auto pane = p.open_pane();
  p.clock->advance(std::chrono::milliseconds(60000));
  p.main->navigate(erp("/"));
  EXPECT_EQ(view(p, {.action = "hide"}), Json(false));
  EXPECT_EQ(pane->hides.load(), 1);
  pane->hide_error = hide_failure;
  EXPECT_EQ(view(p, {.action = "hide"}), refused(hide_failure));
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
    EXPECT_EQ(view(p, {.action = action}), refused(m::view_unknown_action)) << action;
  EXPECT_EQ(view(p, {.action = "show"}), refused(m::view_geometry_invalid));
  EXPECT_EQ(view(p, show(0, 0, 47.9, 48, std::vector<std::array<double, 4>>(3))),
            refused(m::view_geometry_invalid));
  EXPECT_EQ(view(p, show(0, 0, 48, 48, std::vector<std::array<double, 4>>(3))),
            refused(m::view_covers_invalid));
}

TEST(View, ReloadClearsTheLoadedFlagAndHidesBeforeReloading) {
  PaneApp p;
  ASSERT_TRUE(p.bind_granted(profile_a, 60000));
  auto pane = p.open_pane();
  ASSERT_TRUE(p.pane->page_loaded()->load());
  EXPECT_EQ(view(p, {.action = "reload"}), Json(false));
  EXPECT_FALSE(p.pane->page_loaded()->load());
  EXPECT_EQ(pane->hides.load(), 1);
  EXPECT_EQ(pane->reloads.load(), 1);

  // The shell's error text is the answer, and what was done before it stays
  // done.
  p.pane->page_loaded()->store(true);
  pane->reload_error = reload_failure;
  EXPECT_EQ(view(p, {.action = "reload"}), refused(reload_failure));
  EXPECT_FALSE(p.pane->page_loaded()->load());
  EXPECT_EQ(pane->hides.load(), 2);

  pane->hide_error = hide_failure;
  EXPECT_EQ(view(p, {.action = "reload"}), refused(hide_failure));
  EXPECT_EQ(pane->reloads.load(), 2);  // not asked once hiding failed
}

TEST(View, AnUnusablePaneAnswersBrowserFailure) {
  PaneApp p;
  ASSERT_TRUE(p.bind_granted(profile_a, 60000));
  auto pane = p.open_pane();
  pane->throw_on_hide = true;
  EXPECT_THROW(p.release(), std::runtime_error);  // ends abnormally in its step
  pane->throw_on_hide = false;
  EXPECT_EQ(view(p, {.action = "hide"}), refused(m::browser_failed));
  EXPECT_EQ(view(p, show(0, 0, 48, 48)), refused(m::browser_failed));
}

TEST(WhatsappOrigin, IsHttpsOnTheSettingsHostWithNoCredentials) {
  const std::string wa(config::whatsapp_origin);
  const std::string host = wa.substr(std::string_view("https://").size());
  struct Case {
    std::string url;
    bool inside;
  };
  for (const Case& c :
       {Case{wa + "/", true}, Case{wa + "/a/b?c#d", true}, Case{"https://" + host + ":443/", true},
        Case{"https://" + host + ":8443/", false}, Case{"http://" + host + "/", false},
        Case{"https://user@" + host + "/", false}, Case{"https://u:p@" + host + "/", false},
        Case{"https://sub." + host + "/", false}, Case{erp("/"), false}, Case{"about:blank", false},
        Case{"blob:" + wa + "/0a1b", false}, Case{"not a url", false}})
    EXPECT_EQ(whatsapp_origin(c.url), c.inside) << c.url;
}

TEST(DataStore, IsTheProfileReadInPairsAsAUuid) {
  auto identifier = data_store_identifier("0123456789abcdefFEDCBA9876543210");
  ASSERT_TRUE(identifier);
  EXPECT_EQ((*identifier)[0], 0x01);
  EXPECT_EQ((*identifier)[15], 0x10);
  EXPECT_EQ(uuid_text(*identifier), "01234567-89ab-cdef-fedc-ba9876543210");
  EXPECT_FALSE(data_store_identifier("0123456789abcdef0123456789abcdeg"));
  EXPECT_FALSE(data_store_identifier("0123"));
}

TEST(LoadEvent, TellsThePageWhetherWhatsAppHasLoaded) {
  // Spelled out: the script as the page receives it, so a changed name in
  // the contract is noticed here as well as by the check of the guide.
  EXPECT_EQ(load_event_script(true),
            "window.dispatchEvent(new CustomEvent(\"korvel-whatsapp-load\",{detail:true}))");
  EXPECT_EQ(load_event_script(false),
            "window.dispatchEvent(new CustomEvent(\"korvel-whatsapp-load\",{detail:false}))");
}

TEST(View, TheFirstShowMakesTheHiddenPaneAndTheNextPlacesIt) {
  PaneApp p;
  ASSERT_TRUE(p.bind_granted(profile_a, 60000));
  std::vector<std::array<double, 4>> one_cover = {{10, 20, 30, 40}};
  auto first = show(5, 6, 300, 200, one_cover);
  first.user_agent = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)";
  EXPECT_EQ(view(p, first), Json(false));

  auto requests = p.shell.child_requests();
  ASSERT_EQ(requests.size(), 1u);
  const ChildWebViewRequest& made = requests[0];
  EXPECT_EQ(made.label, pane_label);
  EXPECT_EQ(made.url, std::string(config::whatsapp_origin) + "/");
  EXPECT_EQ(made.parent, p.main);
  EXPECT_EQ(made.frame, (Rect{5, 6, 300, 200}));
  EXPECT_EQ(made.data_store, uuid_text(*data_store_identifier(profile_a)));
  EXPECT_TRUE(made.media);
  EXPECT_EQ(made.user_agent, std::nullopt);  // no Safari here: the engine's own
  EXPECT_TRUE(made.allow_navigation(std::string(config::whatsapp_origin) + "/x"));
  EXPECT_FALSE(made.allow_navigation("https://example.org/"));
  EXPECT_TRUE(made.allow_download(std::string(config::whatsapp_origin) + "/media/doc.pdf"));
  EXPECT_FALSE(made.allow_download("https://example.org/doc.pdf"));
  EXPECT_EQ(made.site_name, "WhatsApp Web");

  auto pane = p.shell.find(pane_label);
  ASSERT_NE(pane, nullptr);
  ASSERT_EQ(pane->placements().size(), 1u);
  EXPECT_EQ(pane->placements()[0].covers, (std::vector<Rect>{{10, 20, 30, 40}}));
  EXPECT_FALSE(pane->placements()[0].visible);

  // Its page loads: the flag follows, and the ERP page hears each step.
  made.page_load(ChildWebViewRequest::LoadEvent::started, std::string(config::whatsapp_origin) + "/");
  p.settle();
  EXPECT_FALSE(p.pane->page_loaded()->load());
  made.page_load(ChildWebViewRequest::LoadEvent::finished, "https://example.org/");  // not WhatsApp: ignored
  p.settle();
  EXPECT_FALSE(p.pane->page_loaded()->load());
  made.page_load(ChildWebViewRequest::LoadEvent::finished, std::string(config::whatsapp_origin) + "/");
  p.settle();
  EXPECT_TRUE(p.pane->page_loaded()->load());
  p.shell.drain();
  EXPECT_EQ(p.main->scripts(), (std::vector<std::string>{load_event_script(false), load_event_script(true)}));

  // Later shows place the same pane and answer the flag as it was.
  EXPECT_EQ(view(p, show(0, 0, 48, 48)), Json(true));
  EXPECT_EQ(p.shell.child_requests().size(), 1u);
  ASSERT_EQ(pane->placements().size(), 2u);
  EXPECT_EQ(pane->placements()[1].frame, (Rect{0, 0, 48, 48}));
  EXPECT_TRUE(pane->placements()[1].visible);
  EXPECT_TRUE(pane->placements()[1].covers.empty());
}

TEST(View, APaneWhoseProcessEndedIsReloadedByTheNextShowWithoutANewBind) {
  PaneApp p;
  ASSERT_TRUE(p.bind_granted(profile_a, 60000));
  ASSERT_EQ(view(p, show(0, 0, 48, 48)), Json(false));
  const ChildWebViewRequest made = p.shell.child_requests().at(0);
  auto pane = p.shell.find(pane_label);
  made.page_load(ChildWebViewRequest::LoadEvent::finished, std::string(config::whatsapp_origin) + "/");
  p.settle();
  ASSERT_EQ(view(p, show(0, 0, 48, 48)), Json(true));
  p.shell.drain();
  const std::size_t scripts_before = p.main->scripts().size();

  // The process ends: the flag goes false and the ERP page hears it.
  made.page_gone();
  p.settle();
  EXPECT_FALSE(p.pane->page_loaded()->load());
  p.shell.drain();
  EXPECT_EQ(p.main->scripts().size(), scripts_before + 1);
  EXPECT_EQ(p.main->scripts().back(), load_event_script(false));

  // The next show reloads the same pane and hides it until it has loaded;
  // the one after that only places it.
  EXPECT_EQ(view(p, show(0, 0, 48, 48)), Json(false));
  EXPECT_EQ(pane->reloads.load(), 1);
  EXPECT_FALSE(pane->placements().back().visible);
  EXPECT_EQ(view(p, show(0, 0, 48, 48)), Json(false));
  EXPECT_EQ(pane->reloads.load(), 1);
  made.page_load(ChildWebViewRequest::LoadEvent::finished, std::string(config::whatsapp_origin) + "/");
  p.settle();
  EXPECT_EQ(view(p, show(0, 0, 48, 48)), Json(true));
  EXPECT_TRUE(pane->placements().back().visible);
  EXPECT_EQ(p.shell.child_requests().size(), 1u);
  EXPECT_EQ(p.exchange->tickets().size(), 1u);

  // A reload the shell refuses is tried again by the next show; "reload"
  // itself, and closing the pane, leave nothing to do.
  made.page_gone();
  p.settle();
  pane->reload_error = reload_failure;
  EXPECT_EQ(view(p, show(0, 0, 48, 48)), refused(reload_failure));
  pane->reload_error.reset();
  EXPECT_EQ(view(p, show(0, 0, 48, 48)), Json(false));
  EXPECT_EQ(pane->reloads.load(), 3);
  made.page_gone();
  p.settle();
  EXPECT_EQ(view(p, {.action = "reload"}), Json(false));
  EXPECT_EQ(view(p, show(0, 0, 48, 48)), Json(false));
  EXPECT_EQ(pane->reloads.load(), 4);
  made.page_gone();
  p.release();
  auto gone = [](PaneState& state) { return state.page_gone(); };
  EXPECT_FALSE(*run(p.runtime, p.pane->in_order(gone)));
}

TEST(View, TheEventsOfAPaneClosedSinceChangeNothing) {
  PaneApp p;
  ASSERT_TRUE(p.bind_granted(profile_a, 60000));
  ASSERT_EQ(view(p, show(0, 0, 48, 48)), Json(false));
  ASSERT_TRUE(p.bind_granted(profile_b, 60000));  // closes profile a's pane
  ASSERT_EQ(view(p, show(0, 0, 48, 48)), Json(false));
  const auto requests = p.shell.child_requests();
  ASSERT_EQ(requests.size(), 2u);
  p.shell.drain();
  const std::size_t scripts_before = p.main->scripts().size();

  // The closed pane's page still reports, as an engine may after the close
  // was asked for: neither the flags nor the ERP page hear of it.
  const std::string root = std::string(config::whatsapp_origin) + "/";
  requests[0].page_load(ChildWebViewRequest::LoadEvent::finished, root);
  requests[0].page_gone();
  p.settle();
  EXPECT_FALSE(p.pane->page_loaded()->load());
  EXPECT_EQ(view(p, show(0, 0, 48, 48)), Json(false));
  EXPECT_EQ(p.shell.find(pane_label)->reloads.load(), 0);
  p.shell.drain();
  EXPECT_EQ(p.main->scripts().size(), scripts_before);

  // The open pane's own page does.
  requests[1].page_load(ChildWebViewRequest::LoadEvent::finished, root);
  p.settle();
  EXPECT_TRUE(p.pane->page_loaded()->load());
  p.shell.drain();
  EXPECT_EQ(p.main->scripts().size(), scripts_before + 1);
}

TEST(View, TheShellsOwnTextIsTheAnswerWhenItCannotMakeOrPlaceThePane) {
  PaneApp p;
  ASSERT_TRUE(p.bind_granted(profile_a, 60000));
  p.shell.refuse_children(make_failure);
  EXPECT_EQ(view(p, show(0, 0, 48, 48)), refused(make_failure));
  EXPECT_EQ(p.shell.find(pane_label), nullptr);

  // A pane that could not be placed stays, to be placed by the next show.
  PaneApp q;
  ASSERT_TRUE(q.bind_granted(profile_a, 60000));
  auto pane = q.open_pane();
  pane->place_error = place_failure;
  EXPECT_EQ(view(q, show(0, 0, 48, 48)), refused(place_failure));
  EXPECT_EQ(q.shell.find(pane_label), pane);
}

TEST(View, AnotherProfileGetsAnotherStore) {
  PaneApp p;
  ASSERT_TRUE(p.bind_granted(profile_a, 60000));
  EXPECT_EQ(view(p, show(0, 0, 48, 48)), Json(false));
  ASSERT_TRUE(p.bind_granted(profile_b, 60000));  // closes profile a's pane
  EXPECT_EQ(p.shell.find(pane_label), nullptr);
  EXPECT_EQ(view(p, show(0, 0, 48, 48)), Json(false));
  auto requests = p.shell.child_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].data_store, requests[1].data_store);
  EXPECT_EQ(requests[1].data_store, uuid_text(*data_store_identifier(profile_b)));
}

}  // namespace
}  // namespace korvel::whatsapp_browser
