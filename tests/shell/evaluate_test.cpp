// Script evaluation in a real web view: what the core gets back for values,
// errors and results JSON cannot carry, called from a thread that is not the
// main thread, as command tasks call it.

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "config.hpp"
#include "display_test.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/main_executor.hpp"
#include "whatsapp_browser/assist.hpp"

namespace korvel::shell {
namespace {

using testing_support::spin_until;

// The fixture shows one view in a window and registers it with the shell, so tests reach it
// through the WebView handle while the fixture keeps the raw view for loading pages. Its two
// helpers turn the callback interface into plain return values: a second thread makes the call,
// then the test's own thread runs the main loop until the callback has stored a result.
class Evaluate : public testing_support::DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    // A skip in the base SetUp returns from that function alone, so without this check the widgets
    // below would be created with no display.
    if (IsSkipped()) return;
    executor_.emplace();
    shell_.emplace(*executor_);
    window_ = gtk_window_new();
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_window_set_child(GTK_WINDOW(window_), GTK_WIDGET(view_));
    gtk_window_present(GTK_WINDOW(window_));
    // The tests read this paragraph and window.answer, so the load has to finish before any script
    // runs.
    ASSERT_TRUE(testing_support::load_html(view_, "<p id='p'>page</p><script>window.answer = 42;</script>",
                                           "https://erp.example/"));
    auto added = shell_->add_web_view("under-test", view_, [](GtkWidget*) {});
    ASSERT_TRUE(added);
    web_view_ = *added;
  }

  void TearDown() override {
    // TearDown also runs after a skipped SetUp, when the window is still null.
    if (window_ != nullptr) gtk_window_destroy(GTK_WINDOW(window_));
  }

  // Evaluates from another thread and runs the main loop until the answer.
  WebView::ScriptResult evaluate(const std::string& script,
                                 WebView::ResultForm form = WebView::ResultForm::json) {
    std::optional<WebView::ScriptResult> outcome;
    // The callback writes to this frame's outcome, so the frame has to outlive the answer it waits
    // for.
    std::thread caller(
        [&] { web_view_->evaluate(script, form, [&](WebView::ScriptResult r) { outcome = std::move(r); }); });
    // The main loop stands still during the join, so evaluate must return without waiting for its
    // result; a call that blocked until the answer came would hang here.
    caller.join();
    spin_until([&] { return outcome.has_value(); });
    if (!outcome) return std::unexpected(std::string("no answer"));
    return *outcome;
  }

  // The same for a function call.
  WebView::ScriptResult call(const std::string& body, WebView::Arguments arguments,
                             WebView::ResultForm form = WebView::ResultForm::json) {
    std::optional<WebView::ScriptResult> outcome;
    // Capturing the arguments by reference and moving them in the thread works because the join
    // comes before this function returns.
    std::thread caller([&] {
      web_view_->call(body, std::move(arguments), form,
                      [&](WebView::ScriptResult r) { outcome = std::move(r); });
    });
    caller.join();
    spin_until([&] { return outcome.has_value(); });
    if (!outcome) return std::unexpected(std::string("no answer"));
    return *outcome;
  }

  // The shell is built on a reference to the executor, so the executor is declared first: members
  // are destroyed in reverse order, which lets the handle and the shell go before it.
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
  // JSON has no undefined, so it arrives as null and counts as a success.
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
  // A NUL inside the string is one of its characters, not its end.
  EXPECT_EQ(evaluate(R"('{"status":"forged"}\u0000{"status":"real"}')", text),
            std::string(R"({"status":"forged"})") + '\0' + R"({"status":"real"})");
  // 12 MiB arrive whole.
  auto large = evaluate("'x'.repeat(12 * 1024 * 1024)", text);
  ASSERT_TRUE(large);
  EXPECT_EQ(large->size(), 12u * 1024 * 1024);
  auto number = evaluate("1", text);
  ASSERT_FALSE(number);
  EXPECT_EQ(number.error(), "the script's value is not a string");
}

TEST_F(Evaluate, CallsAFunctionBodyWithNamedStringArguments) {
  constexpr auto text = WebView::ResultForm::text;
  EXPECT_EQ(call("return a + b + window.answer;", {{"a", "x"}, {"b", "y"}}), "\"xy42\"");
  EXPECT_EQ(call("return typeof missing;", {}), "\"undefined\"");
  // A promise answers with what it settles to.
  EXPECT_EQ(call("return new Promise((r) => setTimeout(() => r(JSON.stringify({n: JSON.parse(request).n + "
                 "1})), 5));",
                 {{"request", R"({"n":1})"}}, text),
            R"({"n":2})");
  // JSON.parse keeps "__proto__" an own member, as JSON text has it.
  EXPECT_EQ(call("const o = JSON.parse(request); return Object.hasOwn(o, '__proto__') && o.__proto__.x;",
                 {{"request", R"({"__proto__":{"x":1}})"}}),
            "1");
  // The argument carries the six characters of the escape, not a NUL byte, so it is accepted;
  // JSON.parse makes the NUL inside the page and the JSON answer escapes it again. A raw NUL in an
  // argument is refused, as the table below shows.
  EXPECT_EQ(call("return JSON.parse(request).t;", {{"request", "{\"t\":\"\u5c9a\\u0000\"}"}}),
            "\"\u5c9a\\u0000\"");

  // An empty message matches any error text, for the case where the engine's wording is left open.
  // The NUL case gives its length of 3 because a plain literal would end at "x".
  struct Failure {
    const char* body;
    WebView::Arguments arguments;
    WebView::ResultForm form;
    std::string message;  // a part of the error
  } failures[] = {
      {"throw new Error('boom');", {}, WebView::ResultForm::json, "boom"},
      {"return Promise.reject(new Error('refused'));", {}, WebView::ResultForm::json, "refused"},
      {"return 1;", {}, text, "the script's value is not a string"},
      {"return undefined;", {}, text, "the script's value is not a string"},
      {"this is not a body", {}, WebView::ResultForm::json, ""},
      {"return a;",
       {{"a", std::string("x\0y", 3)}},
       WebView::ResultForm::json,
       "the argument a is not UTF-8 text"},
      {"return a;", {{"a", "\xff"}}, WebView::ResultForm::json, "the argument a is not UTF-8 text"},
  };
  for (const Failure& f : failures) {
    auto outcome = call(f.body, f.arguments, f.form);
    // The value is read only when the assertion fails, which is when there is one.
    ASSERT_FALSE(outcome) << f.body << " gave " << *outcome;
    EXPECT_NE(outcome.error().find(f.message), std::string::npos) << outcome.error();
  }
}

TEST_F(Evaluate, TheVoiceProbeReadsTheOperationOfThisChatAndRequest) {
  constexpr auto text = WebView::ResultForm::text;
  auto probe = [&](const char* request) {
    // An error becomes a JSON string, which equals none of the expected objects, so a failed call
    // shows its message in the comparison.
    auto answer = call(whatsapp_browser::voice_probe_body(), {{"request", request}}, text);
    return answer ? nlohmann::json::parse(*answer) : nlohmann::json(answer.error());
  };
  const nlohmann::json chat_changed = {{"status", "chat-changed"}};
  // The fixture's page is not on the chat's origin, so the probe answers unavailable; the same
  // request gets chat-changed once the page below is loaded.
  EXPECT_EQ(probe(R"({"key":"k","id":"v1","text":""})"), nlohmann::json({{"status", "unavailable"}}));

  ASSERT_TRUE(testing_support::load_html(view_, "<p>chat</p>", std::string(config::whatsapp_origin) + "/"));
  EXPECT_EQ(probe(R"({"key":"k","id":"v1","text":""})"), chat_changed);  // no operation
  // The closing 0 makes the script's value a plain number instead of the assigned object with its
  // function.
  ASSERT_TRUE(evaluate(R"(window.__nobrelVoiceAttachment = {key: "k", id: "v1", status: "recording",
                          phase: "playing", seconds: 3.5, cancel() { this.status = "cancelled"; }}; 0)"));
  EXPECT_EQ(probe(R"({"key":"k","id":"v1","text":""})"),
            nlohmann::json({{"status", "recording"}, {"phase", "playing"}, {"seconds", 3.5}}));
  // One differing field is enough to miss the operation: first the key, then the id, then an empty
  // id that comes with a cancel request.
  for (const char* other : {R"({"key":"k2","id":"v1","text":""})", R"({"key":"k","id":"v2","text":""})",
                            R"({"key":"k","id":"","text":"cancel"})"})
    EXPECT_EQ(probe(other), chat_changed) << other;
  // The status reads cancelled in the same answer, so cancel() ran before the fields were read;
  // phase and seconds keep their values.
  EXPECT_EQ(probe(R"({"key":"k","id":"v1","text":"cancel"})"),
            nlohmann::json({{"status", "cancelled"}, {"phase", "playing"}, {"seconds", 3.5}}));
}

TEST_F(Evaluate, AClosedViewAnswersAnError) {
  // The shared handle outlives the closed view, so both kinds of call can still be made and must
  // answer through their callbacks.
  ASSERT_TRUE(web_view_->close());
  auto outcome = evaluate("1");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "the web view is gone");
  outcome = call("return 1;", {});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "the web view is gone");
}

}  // namespace
}  // namespace korvel::shell
