#pragma once

// What every test of the shell in a real web view needs: a display (the
// suite is skipped, saying why, without one) and a way to run the main loop
// until something has happened.

#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvel::shell::testing_support {

// Runs the main loop until `done` answers true or `limit` has passed. A
// steady tick wakes the loop to look at the clock even when nothing else
// happens.
template <class Done>
void spin_until(Done done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  guint tick = g_timeout_add(
      20, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
}

// A fixed wait: only where something must NOT happen, which has no event
// to wait for. Say at the call why that long.
inline void spin_for(std::chrono::milliseconds time) {
  spin_until([] { return false; }, time);
}

// Runs the main loop until everything `main` (a MainExecutor) was given
// before this call has run: it runs posted work in order. False when it did
// not within `limit`.
template <class Executor>
bool run_posted(Executor& main, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto ran = std::make_shared<bool>(false);
  if (!main.post([ran] { *ran = true; })) return false;
  spin_until([&] { return *ran; }, limit);
  return *ran;
}

// Runs what the main loop has ready now (a closed window's last work) and
// nothing that comes later.
inline void run_pending(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (g_main_context_iteration(nullptr, FALSE) && std::chrono::steady_clock::now() < deadline) {
  }
}

// Runs the main loop until `widget`'s frame clock has begun a frame twice,
// so one whole frame (layout and drawing) has passed since the call.
inline bool next_frame(GtkWidget* widget, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  int ticks = 0;
  guint id = gtk_widget_add_tick_callback(
      widget,
      +[](GtkWidget*, GdkFrameClock*, gpointer data) -> gboolean {
        ++*static_cast<int*>(data);
        return G_SOURCE_CONTINUE;
      },
      &ticks, nullptr);
  spin_until([&] { return ticks >= 2; }, limit);
  gtk_widget_remove_tick_callback(widget, id);
  return ticks >= 2;
}

// Loads `html` as the document at `base_uri` and waits until it has loaded.
inline bool load_html(WebKitWebView* view, const char* html, const std::string& base_uri) {
  bool loaded = false;
  gulong id = g_signal_connect(view, "load-changed",
                               G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                                 if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                               }),
                               &loaded);
  webkit_web_view_load_html(view, html, base_uri.c_str());
  spin_until([&] { return loaded; });
  g_signal_handler_disconnect(view, id);
  return loaded;
}

// Runs a program found on the PATH and waits for it; true when it ran and
// exited 0.
inline bool run_program(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  gint status = 0;
  return g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr,
                      &status, nullptr) &&
         g_spawn_check_wait_status(status, nullptr);
}

inline bool have_program(const char* name) {
  gchar* found = g_find_program_in_path(name);
  g_free(found);
  return found != nullptr;
}

// Runs xdotool on the test display (XTEST, so pages see trusted input).
inline bool xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  return run_program(args);
}

// The outcome of one call of an async function body in a page.
struct CallOutcome {
  bool done = false;                 // the engine answered within the limit
  std::optional<std::string> value;  // the value: JSON text ("null" for undefined), or the string itself
  std::string error;                 // the engine's message when the body threw
};

// Calls `body` as an async function in the page's own world with
// `arguments` (a vardict, or nothing) and waits for its outcome. `as_text`
// hands back a string value as it is instead of as JSON text.
inline CallOutcome call_function(WebKitWebView* view, const std::string& body, GVariant* arguments = nullptr,
                                 bool as_text = false,
                                 std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  struct Pending {
    CallOutcome outcome;
    bool as_text;
  } pending{{}, as_text};
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), static_cast<gssize>(body.size()), arguments, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Pending*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value == nullptr) {
          out->outcome.error = error != nullptr ? error->message : "no value";
          g_clear_error(&error);
        } else {
          char* text = out->as_text ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
          out->outcome.value = text != nullptr ? text : "null";
          g_free(text);
          g_object_unref(value);
        }
        out->outcome.done = true;
      },
      &pending);
  spin_until([&] { return pending.outcome.done; }, limit);
  return pending.outcome;
}

class DisplayTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!gtk_init_check()) GTEST_SKIP() << "no display to open a web view on (run under Xvfb)";
  }
  void SetUp() override {
    if (!gtk_is_initialized()) GTEST_SKIP() << "no display";
  }
};

}  // namespace korvel::shell::testing_support
