// Script evaluation in a real web view: what the core gets back for values,
// errors and results JSON cannot carry, called from a thread that is not the
// main thread, as command tasks call it.

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "display_test.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/main_executor.hpp"

namespace korvel::shell {
namespace {

using testing_support::spin_until;

class Evaluate : public testing_support::DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    if (IsSkipped()) return;
    executor_.emplace();
    shell_.emplace(*executor_);
    window_ = gtk_window_new();
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_window_set_child(GTK_WINDOW(window_), GTK_WIDGET(view_));
    gtk_window_present(GTK_WINDOW(window_));
    ASSERT_TRUE(testing_support::load_html(view_, "<p id='p'>page</p><script>window.answer = 42;</script>",
                                           "https://erp.example/"));
    auto added = shell_->add_web_view("under-test", view_, [](GtkWidget*) {});
    ASSERT_TRUE(added);
    web_view_ = *added;
  }

  void TearDown() override {
    if (window_ != nullptr) gtk_window_destroy(GTK_WINDOW(window_));
  }

  // Evaluates from another thread and runs the main loop until the answer.
  WebView::ScriptResult evaluate(const std::string& script,
                                 WebView::ResultForm form = WebView::ResultForm::json) {
    std::optional<WebView::ScriptResult> outcome;
    std::thread caller(
        [&] { web_view_->evaluate(script, form, [&](WebView::ScriptResult r) { outcome = std::move(r); }); });
    caller.join();
    spin_until([&] { return outcome.has_value(); });
    if (!outcome) return std::unexpected(std::string("no answer"));
    return *outcome;
  }

  std::optional<MainExecutor> executor_;
  std::optional<GtkShell> shell_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::shared_ptr<WebView> web_view_;
};

TEST_F(Evaluate, AnswersValuesAsJsonTextAndErrorsAsMessages) {
  EXPECT_EQ(evaluate("1 + 1"), "2");
  EXPECT_EQ(evaluate("window.answer"), "42");  // the page's own world
  // The engine does not keep key order across the boundary (it varied with
  // what the process had run before), so the object is compared as JSON.
  auto object = evaluate("({list: [1, 'two', null], text: document.getElementById('p').textContent})");
  ASSERT_TRUE(object);
  EXPECT_EQ(nlohmann::json::parse(*object),
            nlohmann::json::parse(R"({"list":[1,"two",null],"text":"page"})"));
  EXPECT_EQ(evaluate("undefined"), "null");

  auto thrown = evaluate("throw new Error('boom')");
  ASSERT_FALSE(thrown);
  EXPECT_NE(thrown.error().find("boom"), std::string::npos) << thrown.error();
  EXPECT_FALSE(evaluate("Promise.resolve(1)"));  // not a value JSON can carry
  EXPECT_FALSE(evaluate("this is not a script"));
}

TEST_F(Evaluate, TextFormHandsOverAStringsOwnCharacters) {
  constexpr auto text = WebView::ResultForm::text;
  EXPECT_EQ(evaluate(R"(JSON.stringify({a: "x\"y", n: [1]}))", text), R"({"a":"x\"y","n":[1]})");
  EXPECT_EQ(evaluate("'\u5c9a\u821f'", text), "\xE5\xB2\x9A\xE8\x88\x9F");
  // 12 MiB arrive whole.
  auto large = evaluate("'x'.repeat(12 * 1024 * 1024)", text);
  ASSERT_TRUE(large);
  EXPECT_EQ(large->size(), 12u * 1024 * 1024);
  auto number = evaluate("1", text);
  ASSERT_FALSE(number);
  EXPECT_EQ(number.error(), "the script's value is not a string");
}

TEST_F(Evaluate, AClosedViewAnswersAnError) {
  ASSERT_TRUE(web_view_->close());
  auto outcome = evaluate("1");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "the web view is gone");
}

}  // namespace
}  // namespace korvel::shell
