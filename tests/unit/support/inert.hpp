#pragma once

// The platform members a test does not exercise, answered with an error, so
// each fake writes only what its tests look at.

#include <string>

#include "foundation/platform.hpp"

namespace korvel::testing_support {

class InertWebView : public WebView {
 public:
  std::expected<void, std::string> reload() override {
    return std::unexpected(std::string("no reload in this test"));
  }
  std::expected<void, std::string> place(Rect, std::vector<Rect>,
                                         std::shared_ptr<const std::atomic<bool>>) override {
    return std::unexpected(std::string("no placement in this test"));
  }
  std::expected<void, std::string> focus_if_window_active() override {
    return std::unexpected(std::string("no focus in this test"));
  }
  using WebView::evaluate;
  void evaluate(std::string, ResultForm, std::function<void(ScriptResult)> done) override {
    done(std::unexpected(std::string("no scripts in this test")));
  }
};

class InertShell : public Shell {
 public:
  std::expected<std::shared_ptr<WebView>, std::string> add_child_web_view(ChildWebViewRequest) override {
    return std::unexpected(std::string("no child web views in this test"));
  }
};

}  // namespace korvel::testing_support
