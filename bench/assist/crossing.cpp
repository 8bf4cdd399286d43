// The raw costs under the assist command, in one bare web view: evaluating
// the assist script with its arguments written into the text (as a changing
// text, and as the same text every time) against calling the client's
// constant function body with the arguments apart; a 12 MiB answer crossing
// from the page as a string against the same data as an object; and moving a
// 12 MiB string from a page to native code and back (also parsed as JSON in
// the page, as an answer must be).
//
//   bench_assist_crossing <assist script file> <rounds>
//
// The script file is the one the client's test build is given through
// KORVEL_TEST_ASSIST_SCRIPT, so the body called here is the client's own.
// Prints one JSON object of medians in milliseconds.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "config.hpp"
#include "display_test.hpp"
#include "whatsapp_browser/assist.hpp"

namespace {

// The answer of the 12 MiB rows: JSON text of exactly 12 MiB, as the client's
// largest answers are; one long string member, and the same size as rows of
// small objects (what a snapshot's messages look like).
constexpr const char* page = R"(<!doctype html><meta charset="utf-8"><p>bench</p><script>
const size = 12 * 1024 * 1024;
window.bigAnswer = { status: "ok", s: "x".repeat(size - 22) };
window.bigText = JSON.stringify(window.bigAnswer);
const rows = [];
let length = 2;
for (let i = 0; length < size - 200; i++) {
  const row = { id: "true_123456789@c.us_" + i, text: "message text number " + i, own: i % 2 === 0, stamp: i };
  length += JSON.stringify(row).length + 1;
  rows.push(row);
}
window.bigRows = { status: "ok", rows };
</script>)";

struct Outcome {
  bool done = false;
  bool ok = false;
  std::size_t size = 0;
};

void finish(Outcome& outcome, JSCValue* value, GError* error, bool text) {
  outcome.done = true;
  if (value == nullptr) {
    std::fprintf(stderr, "script failed: %s\n", error != nullptr ? error->message : "?");
    if (error != nullptr) g_error_free(error);
    return;
  }
  char* chars = text ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
  outcome.ok = chars != nullptr;
  outcome.size = chars != nullptr ? std::strlen(chars) : 0;
  g_free(chars);
  g_object_unref(value);
}

struct Pending {
  Outcome* outcome;
  bool text;
};

void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  finish(*pending->outcome, value, error, pending->text);
}

void on_called(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  finish(*pending->outcome, value, error, pending->text);
}

void spin(const Outcome& outcome) {
  while (!outcome.done) g_main_context_iteration(nullptr, TRUE);
}

double now_ms() { return static_cast<double>(g_get_monotonic_time()) / 1000.0; }

// Both time one script from the call until native code holds the value's text.
double evaluate(WebKitWebView* view, const std::string& script, bool text, std::size_t* size = nullptr) {
  Outcome outcome;
  Pending pending{&outcome, text};
  const double start = now_ms();
  webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, on_evaluated, &pending);
  spin(outcome);
  const double took = now_ms() - start;
  if (!outcome.ok) std::exit(1);
  if (size != nullptr) *size = outcome.size;
  return took;
}

double call(WebKitWebView* view, const std::string& body, const std::map<std::string, std::string>& arguments,
            bool text, std::size_t* size = nullptr) {
  Outcome outcome;
  Pending pending{&outcome, text};
  const double start = now_ms();
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  for (const auto& [name, value] : arguments)
    g_variant_builder_add(&builder, "{sv}", name.c_str(), g_variant_new_string(value.c_str()));
  webkit_web_view_call_async_javascript_function(view, body.data(), static_cast<gssize>(body.size()),
                                                 g_variant_builder_end(&builder), nullptr, nullptr, nullptr,
                                                 on_called, &pending);
  spin(outcome);
  const double took = now_ms() - start;
  if (!outcome.ok) std::exit(1);
  if (size != nullptr) *size = outcome.size;
  return took;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string login_status_request(int i) {
  return korvel::whatsapp_browser::assist_request(
             {.action = std::string(korvel::contract::assist::login_status), .key = "k" + std::to_string(i)})
      .dump();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <assist script file> <rounds>\n", argv[0]);
    return 2;
  }
  setenv("KORVEL_TEST_ASSIST_SCRIPT", argv[1], 1);
  const int rounds = std::max(5, std::atoi(argv[2]));
  std::ifstream in(argv[1], std::ios::binary);
  const std::string script = korvel::whatsapp_browser::with_origin(
      std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
      korvel::config::whatsapp_origin);
  // The client's bodies: the call of the document's copy, and the one that
  // makes the copy first where the document has none.
  const std::string& body = korvel::whatsapp_browser::assist_body();
  const std::string& making = korvel::whatsapp_browser::assist_install_body();

  gtk_init();
  GtkWidget* window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 960, 720);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
  gtk_window_present(GTK_WINDOW(window));
  if (!korvel::shell::testing_support::load_html(view, page,
                                                 std::string(korvel::config::whatsapp_origin) + "/"))
    return 1;

  // The copy is made once, as the client's first request in a document does.
  call(view, making, {{"request", login_status_request(0)}}, true);

  // Taking turns, after one untimed round, so drifts of the machine fall on
  // every row alike.
  std::map<std::string, std::vector<double>> rows;
  std::size_t size = 0;
  int n = 0;
  const std::string same_text = "(" + script + ")(" + login_status_request(-1) + ")";
  for (int round = -1; round < rounds; ++round) {
    std::map<std::string, double> took;
    for (int i = 0; i < 20; ++i) {
      ++n;
      took["evaluate_changing_text"] +=
          evaluate(view, "(" + script + ")(" + login_status_request(n) + ")", false) / 20;
      took["evaluate_same_text"] += evaluate(view, same_text, false) / 20;
      took["call_constant_body"] += call(view, body, {{"request", login_status_request(n)}}, true) / 20;
      took["call_making_body"] += call(view, making, {{"request", login_status_request(n)}}, true) / 20;
      took["call_tiny_body"] +=
          call(view, "return request;", {{"request", login_status_request(n)}}, true) / 20;
      took["evaluate_tiny_text"] += evaluate(view, "'" + std::to_string(n) + "'", false) / 20;
    }
    took["answer_12m_string"] = call(view, "return JSON.stringify(window.bigAnswer);", {}, true, &size);
    took["answer_12m_object"] = call(view, "return window.bigAnswer;", {}, false);
    took["rows_12m_string"] = call(view, "return JSON.stringify(window.bigRows);", {}, true);
    // Seconds per round: three rounds tell it well enough.
    if (round < 3) took["rows_12m_object"] = call(view, "return window.bigRows;", {}, false);
    // A page's 12 MiB string to native code, and the same string back into a page.
    std::size_t back = 0;
    Outcome outcome;
    const double start = now_ms();
    {
      Pending pending{&outcome, true};
      webkit_web_view_call_async_javascript_function(view, "return window.bigText;", -1, nullptr, nullptr,
                                                     nullptr, nullptr, on_called, &pending);
      spin(outcome);
    }
    const double there = now_ms() - start;
    const std::string text(size, 'x');  // stands for the text just received: same size, same characters
    took["raw_12m_round_trip"] =
        there + call(view, "window.received = s; return String(s.length);", {{"s", text}}, false, &back);
    // The same with the JSON text itself going back and parsed in the page,
    // as any answer that reaches a page's promise as an object must be.
    const std::string answer = "{\"status\":\"ok\",\"s\":\"" + std::string(size - 22, 'x') + "\"}";
    took["raw_12m_round_trip_parsed"] =
        there +
        call(view, "window.received = JSON.parse(s); return String(s.length);", {{"s", answer}}, false);
    if (round >= 0)
      for (const auto& [name, ms] : took) rows[name].push_back(ms);
  }

  nlohmann::json out = {{"script_bytes", script.size()}, {"answer_bytes", size}};
  for (const auto& [name, values] : rows) out[name] = median(values);
  std::printf("%s\n", out.dump().c_str());
  gtk_window_destroy(GTK_WINDOW(window));
  return 0;
}
