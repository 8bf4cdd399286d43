// The main web view's navigation hook with a managed pane holding a lease:
// leaving the workspace for another ERP page releases the pane, staying on
// it keeps the pane, and a page outside the ERP goes to the desktop instead.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "client/commands.hpp"
#include "whatsapp_browser/pane_fakes.hpp"

namespace korvel::whatsapp_browser {
namespace {

using namespace testing_fakes;

// A pane bound for a minute, with its web view open.
struct BoundPane : PaneApp {
  BoundPane() {
    EXPECT_TRUE(bind_granted(profile_a, 60000));
    view = open_pane();
  }

  // The hook as the main window calls it: on the main thread.
  bool navigate(const std::string& url) {
    return shell.on_main([&] { return navigation_hook(app, url); });
  }

  // The hook queues the release as a step of the pane and waits for
  // nothing; the step has run once the steps queued before now have.
  bool released() {
    settle();
    return pane->generation() > 0;
  }

  std::shared_ptr<FakeWebView> view;
};

TEST(NavigationHook, LeavingTheWorkspaceForAnotherErpPageReleasesThePane) {
  BoundPane p;
  ASSERT_EQ(p.pane->profile(), profile_a);
  EXPECT_TRUE(p.navigate(erp("/orders")));
  ASSERT_TRUE(p.released()) << "the release never ran";
  p.settle();
  EXPECT_EQ(p.pane->generation(), 1u);
  EXPECT_EQ(p.pane->lease(), std::nullopt);
  EXPECT_EQ(p.view->closes.load(), 1);
  EXPECT_EQ(p.shell.find(pane_label), nullptr);
  EXPECT_FALSE(p.pane->page_loaded()->load());
  EXPECT_TRUE(p.launcher.launched().empty());
}

// A release started by mistake would run as a task of its own; the release of
// a later navigation away shows how many ran.
void expect_only_the_last_navigation_released(BoundPane& p) {
  EXPECT_TRUE(p.navigate(erp("/orders")));
  ASSERT_TRUE(p.released()) << "the release never ran";
  p.settle();
  EXPECT_EQ(p.pane->generation(), 1u) << "an earlier navigation released the pane too";
  EXPECT_EQ(p.view->closes.load(), 1);
}

TEST(NavigationHook, StayingOnTheWorkspaceKeepsThePane) {
  BoundPane p;
  for (const char* path : {"/whatsapp", "/whatsapp/", "/whatsapp?tab=chats#top"}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(p.navigate(erp(path)));
  }
  p.settle();
  EXPECT_EQ(p.pane->profile(), profile_a);
  EXPECT_EQ(p.view->hides.load() + p.view->closes.load(), 0);
  EXPECT_EQ(p.shell.find(pane_label), p.view);
  expect_only_the_last_navigation_released(p);
}

TEST(NavigationHook, APageOutsideTheErpGoesToTheDesktopAndKeepsThePane) {
  BoundPane p;
  EXPECT_FALSE(p.navigate("https://example.org/help?q=1"));
  // Dropped: not for the desktop either.
  EXPECT_FALSE(p.navigate("http://" + std::string(config::erp_host) + "/orders"));
  EXPECT_FALSE(p.navigate("tel:123"));
  p.settle();
  EXPECT_EQ(p.launcher.launched(), std::vector<std::string>{"https://example.org/help?q=1"});
  EXPECT_EQ(p.pane->profile(), profile_a);
  EXPECT_EQ(p.view->closes.load(), 0);
  expect_only_the_last_navigation_released(p);
}

}  // namespace
}  // namespace korvel::whatsapp_browser
