// The raw cost under reading a voice message: the base64 text of an 8 MiB
// message (made in the page from the fixture's bytes, byte i being
// (i + seed) % 251) moves from a page to native code and back into the page,
// in one bare web view at the WhatsApp Web origin.
//
//   bench_media_raw <bytes> <rounds>
//
// Prints one JSON object: the text's length and the median and every round
// in milliseconds.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "config.hpp"
#include "display_test.hpp"

namespace {

constexpr const char* page = R"(<!doctype html><meta charset="utf-8"><p>bench</p><script>
window.prepare = (size, seed) => new Promise((resolve, reject) => {
  const bytes = new Uint8Array(size);
  for (let i = 0; i < size; i += 1) bytes[i] = (i + seed) % 251;
  const reader = new FileReader();
  reader.onload = () => { const url = String(reader.result); window.text = url.slice(url.indexOf(",") + 1); resolve(window.text.length); };
  reader.onerror = () => reject(reader.error);
  reader.readAsDataURL(new Blob([bytes], { type: "audio/ogg; codecs=opus" }));
});
</script>)";

struct Outcome {
  bool done = false;
  std::string text;
  bool ok = false;
};

void on_called(GObject* source, GAsyncResult* result, gpointer data) {
  auto* outcome = static_cast<Outcome*>(data);
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  outcome->done = true;
  if (value == nullptr) {
    std::fprintf(stderr, "script failed: %s\n", error != nullptr ? error->message : "?");
    if (error != nullptr) g_error_free(error);
    return;
  }
  char* chars = jsc_value_to_string(value);
  outcome->ok = chars != nullptr;
  if (chars != nullptr) outcome->text = chars;
  g_free(chars);
  g_object_unref(value);
}

// Calls `body` with the string arguments given; returns the value as text.
std::string call(WebKitWebView* view, const char* body,
                 const std::vector<std::pair<const char*, const std::string*>>& args) {
  Outcome outcome;
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  for (const auto& [name, value] : args)
    g_variant_builder_add(&builder, "{sv}", name, g_variant_new_string(value->c_str()));
  webkit_web_view_call_async_javascript_function(view, body, -1, g_variant_builder_end(&builder), nullptr,
                                                 nullptr, nullptr, on_called, &outcome);
  while (!outcome.done) g_main_context_iteration(nullptr, TRUE);
  if (!outcome.ok) std::exit(1);
  return outcome.text;
}

double now_ms() { return static_cast<double>(g_get_monotonic_time()) / 1000.0; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <bytes> <rounds>\n", argv[0]);
    return 2;
  }
  const std::string size = argv[1];
  const int rounds = std::max(3, std::atoi(argv[2]));

  gtk_init();
  GtkWidget* window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 960, 720);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
  gtk_window_present(GTK_WINDOW(window));
  if (!korvel::shell::testing_support::load_html(view, page,
                                                 std::string(korvel::config::whatsapp_origin) + "/"))
    return 1;
  const std::string seed = "5";
  const std::string length = call(view, "return String(await prepare(Number(size), Number(seed)));",
                                  {{"size", &size}, {"seed", &seed}});

  // One untimed round first.
  std::vector<double> took;
  for (int round = -1; round < rounds; ++round) {
    const double start = now_ms();
    const std::string text = call(view, "return window.text;", {});
    const std::string back = call(view, "window.received = s; return String(s.length);", {{"s", &text}});
    const double ms = now_ms() - start;
    if (back != length) {
      std::fprintf(stderr, "the text came back as %s, not %s characters\n", back.c_str(), length.c_str());
      return 1;
    }
    if (round >= 0) took.push_back(ms);
  }
  std::vector<double> sorted = took;
  std::sort(sorted.begin(), sorted.end());
  const std::size_t n = sorted.size();
  const double median = n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  nlohmann::json out = {{"text_chars", std::stoull(length)}, {"raw_round_trip", median}, {"rounds", took}};
  std::printf("%s\n", out.dump().c_str());
  gtk_window_destroy(GTK_WINDOW(window));
  return 0;
}
