// Chat discovery on a 1,000-row chat of the WhatsApp-like fixture, for both
// page shapes, against the same script answering "logout-status" (entry and
// origin check, no discovery) in the same page and run. Then the snapshot of
// a 1,000- and a 5,000-message chat and "annotate" of 48 items, each against
// the raw round trip of a call that returns a string as long as the answer.
//
// In the page: batches of calls of the script function, timed with the
// page's clock, the actions taking turns. Across the boundary: the same
// requests as the client makes them (a constant function body, the request
// as an argument, the answer as JSON text), timed natively.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "assist_page.hpp"

using korvel::assist_testing::assist_script;
using korvel::assist_testing::AssistPage;
using korvel::assist_testing::request;
using korvel::assist_testing::whatsapp_origin;
using nlohmann::json;

namespace {

// The script under measurement: the one the client embeds, or the joined
// script in the file KORVEL_BENCH_ASSIST_JS names (another build's
// src/generated/assist.js), so that two versions are compared in one run.
const std::string& bench_script() {
  static const std::string script = [] {
    const char* path = std::getenv("KORVEL_BENCH_ASSIST_JS");
    if (path == nullptr || *path == '\0') return assist_script();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", path);
      std::exit(2);
    }
    std::ostringstream text;
    text << in.rdbuf();
    return korvel::whatsapp_browser::with_origin(text.str(), whatsapp_origin);
  }();
  return script;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

template <class F>
double time_ms(F f) {
  auto t = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// A request's cost as the client pays it (the small body that calls the
// copy of the assistant the document keeps, the request as an argument, the
// answer as JSON text), against a call of the same kind whose body only
// returns a prepared string as long as the answer. `before` runs untimed
// ahead of every request.
void against_raw(AssistPage& page, const std::string& shape, const std::string& what, const json& request,
                 int batches, int calls, double goal, const std::string& before = "") {
  static const auto bodies = korvel::whatsapp_browser::assistant_bodies(bench_script(), whatsapp_origin);
  page.call(bodies.install, request.dump());
  const std::string& body = bodies.call;
  const std::string answer = page.call(body, request.dump());
  page.run("window.benchText = 'x'.repeat(" + std::to_string(answer.size()) + ");");
  const std::string raw = "return window.benchText;";
  std::vector<double> script, baseline;
  for (int warm = 0; warm < 3; ++warm) {
    if (!before.empty()) page.run(before);
    page.call(body, request.dump());
    page.call(raw, "");
  }
  for (int b = 0; b < batches; ++b) {
    for (int c = 0; c < calls; ++c) {
      if (!before.empty()) page.run(before);
      // Turns alternate, so that both see the same machine.
      if ((b + c) % 2 == 0) {
        script.push_back(time_ms([&] { page.call(body, request.dump()); }));
        baseline.push_back(time_ms([&] { page.call(raw, ""); }));
      } else {
        baseline.push_back(time_ms([&] { page.call(raw, ""); }));
        script.push_back(time_ms([&] { page.call(body, request.dump()); }));
      }
    }
  }
  const double ms = median(script), base = median(baseline);
  std::printf("%-8s %-30s %10.3f %10.3f %8.1f   goal %.0f ms, answer %zu bytes\n", shape.c_str(),
              what.c_str(), ms, base, base > 0 ? ms / base : 0, goal, answer.size());
}

// Loads the page in `shape` and opens a chat of `rows` messages; false when
// the page did not load.
bool open_chat(AssistPage& page, const std::string& shape, int rows) {
  if (!page.load("?state=chats&shape=" + shape)) return false;
  page.run(
      "fixture.openChat({ label: 'Maria Garcia', chatId: '4915123456789@c.us', phone: '+49 1512 3456789', "
      "count: " +
      std::to_string(rows) + ", messages: [] });");
  return true;
}

// The snapshot of a chat of `rows` messages, and "annotate" of 48 items on
// it (new notes each time, and the same notes again).
void snapshot_and_notes(AssistPage& page, const std::string& shape, int rows, int batches, int calls) {
  if (!open_chat(page, shape, rows)) return;
  page.assist(request("snapshot"));
  json snapshot = page.assist(request("snapshot", {{"observeAudio", true}}));
  const std::string key = snapshot["key"];
  const double goal = rows <= 1000 ? 16 : 60;
  against_raw(page, shape, "snapshot, " + std::to_string(rows) + " messages",
              request("snapshot", {{"key", key}, {"observeAudio", true}}), batches, calls, goal);
  // The same after a change in the chat before each request (an attribute
  // of the oldest row), so that discovery finds the rows again.
  against_raw(page, shape, "snapshot, " + std::to_string(rows) + ", changed",
              request("snapshot", {{"key", key}, {"observeAudio", true}}), batches, calls, goal,
              "document.querySelector('#main [role=\"row\"]').toggleAttribute('data-bench-changed');");
  if (rows > 1000) return;
  json items = json::array();
  for (const auto& m : snapshot["messages"]) {
    if (items.size() == 48) break;
    items.push_back({{"id", m["id"]},
                     {"text", "Translated " + m["body"].get<std::string>()},
                     {"source", m["source"]},
                     {"stamp", "s"}});
  }
  const json annotate = request("annotate", {{"key", key}, {"items", items}});
  against_raw(page, shape, "annotate, 48 new notes", annotate, batches, calls, 10,
              "document.querySelectorAll('[data-nobrel-translation]').forEach((n) => n.remove());"
              // The page lays the chat out again before the next request.
              "await new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));");
  against_raw(page, shape, "annotate, 48 notes in place", annotate, batches, calls, 10);
  against_raw(page, shape, "snapshot, 48 notes in place",
              request("snapshot", {{"key", key}, {"observeAudio", true}}), batches, calls, goal);
}

// One call of `body` with `request_text` as its `request`, in `world` (the
// page's own world when null), answering the text of its value.
std::string call_in(WebKitWebView* view, const std::string& body, const std::string& request_text,
                    const char* world) {
  struct Pending {
    bool done = false;
    std::string text;
  } pending;
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "request", g_variant_new_string(request_text.c_str()));
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), static_cast<gssize>(body.size()), g_variant_builder_end(&args), world, nullptr,
      nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Pending*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value != nullptr) {
          char* text = jsc_value_to_string(value);
          out->text = text != nullptr ? text : "";
          g_free(text);
          g_object_unref(value);
        } else {
          out->text = std::string("error: ") + (error != nullptr ? error->message : "");
          g_clear_error(&error);
        }
        out->done = true;
      },
      &pending);
  korvel::shell::testing_support::spin_until([&] { return pending.done; });
  return pending.text;
}

// The smallest script that returns the row information a snapshot gives
// (id, direction, text, quote, kind; newest first) on the project's page,
// in both shapes: the floor of what reading the rows costs.
const char* floor_script = R"(function (request) {
  "use strict";
  if (location.origin !== "@WHATSAPP_ORIGIN@") return { status: "unavailable" };
  const main = document.querySelector("#main");
  const rows = main.querySelectorAll(".message-in,.message-out");
  const messages = [];
  for (let i = rows.length - 1; i >= 0; i -= 1) {
    const node = rows[i];
    const holder = node.closest("[data-id]");
    const quote = node.querySelector('[data-testid="quoted-message"] .quoted-mention');
    const body = node.querySelector(".copyable-text > span[dir]");
    const media = node.querySelector('audio,video,[data-icon$="play"]');
    messages.push({
      id: holder ? holder.getAttribute("data-id") : "",
      direction: node.classList.contains("message-out") ? "outbound" : "inbound",
      kind: media ? "media" : "text",
      body: body ? body.textContent : "",
      quote: quote ? quote.textContent : "",
    });
  }
  return { status: "active", messages };
})";

// Item by item, the ways a request can reach the assistant, timed natively
// in turns: made afresh for every request (as before), made once per
// document and called with a small body in the page's own world or in an
// isolated world of the client's own, the making body sent each time
// although the copy exists; and the floor script, made once, called the
// same way.
void client_ways(AssistPage& page, const std::string& shape, int rows, int batches, int calls) {
  if (!open_chat(page, shape, rows)) return;
  page.assist(request("snapshot"));
  const std::string key = page.assist(request("snapshot"))["key"];
  const std::string script = bench_script();
  const std::string fresh = "return Promise.resolve((" + script +
                            "\n)(JSON.parse(request))).then((answer) => JSON.stringify(answer));";
  const auto once = korvel::whatsapp_browser::assistant_bodies(script, whatsapp_origin);
  const auto floor = korvel::whatsapp_browser::assistant_bodies(floor_script, whatsapp_origin);
  const char* isolated = "korvel-bench-assistant";
  WebKitWebView* view = page.view();
  const json cases[] = {request("login-status"), request("fill", {{"key", key}}),
                        request("snapshot", {{"key", key}})};
  const char* names[] = {"login-status", "fill (discovery)", "snapshot"};
  // The copies are made once; the isolated world's contact lookup is its own,
  // so its two snapshots read the number as the page's did.
  for (const char* world : {static_cast<const char*>(nullptr), isolated}) {
    for (int i = 0; i < 2; ++i) call_in(view, once.install, request("snapshot").dump(), world);
  }
  call_in(view, floor.install, "{}", nullptr);
  for (int i = 0; i < 3; ++i) {
    const std::string text = cases[i].dump();
    struct Way {
      const char* name;
      const std::string* body;
      const char* world;
      std::vector<double> ms;
    };
    Way ways[] = {{"made per request", &fresh, nullptr, {}},
                  {"once, making body", &once.install, nullptr, {}},
                  {"once, page world", &once.call, nullptr, {}},
                  {"once, isolated world", &once.call, isolated, {}},
                  {"floor, page world", &floor.call, nullptr, {}}};
    const int count = i == 2 ? 5 : 4;
    std::string answers[5];
    for (int w = 0; w < count; ++w) answers[w] = call_in(view, *ways[w].body, text, ways[w].world);
    for (int b = 0; b < batches; ++b) {
      for (int c = 0; c < calls; ++c) {
        for (int k = 0; k < count; ++k) {
          Way& way = ways[(b + c + k) % count];
          way.ms.push_back(time_ms([&] { call_in(view, *way.body, text, way.world); }));
        }
      }
    }
    const double base = median(ways[0].ms);
    for (int w = 0; w < count; ++w) {
      const double ms = median(ways[w].ms);
      std::printf("%-8s %5d rows %-18s %-22s %8.3f %6.2f%s\n", shape.c_str(), rows, names[i], ways[w].name,
                  ms, base > 0 ? ms / base : 0,
                  w > 0 && w < 4 && answers[w] != answers[0] ? "  (answer differs)" : "");
    }
    if (i == 2) {
      const double snapshot = median(ways[2].ms), least = median(ways[4].ms);
      std::printf("%-8s %5d rows snapshot / floor %.2f (goal at most 2), snapshot goal %d ms\n",
                  shape.c_str(), rows, least > 0 ? snapshot / least : 0, rows <= 1000 ? 16 : 60);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  int batches = argc > 1 ? std::atoi(argv[1]) : 15;
  int calls = argc > 2 ? std::atoi(argv[2]) : 20;
  int rows = argc > 3 ? std::atoi(argv[3]) : 1000;
  if (!gtk_init_check()) {
    std::fprintf(stderr, "no display (run under tests/shell/run-headless.sh)\n");
    return 2;
  }
  AssistPage page;
  // "ways" alone: only the comparison of the ways a request reaches the
  // assistant, and the floor.
  const bool ways_only = argc > 4 && std::string(argv[4]) == "ways";
  // "run <file>": the file's text as an async function body in the page,
  // after the chat is open in each shape, with `assist` the script's
  // function; prints what it returns (for looking into where time goes).
  if (argc > 5 && std::string(argv[4]) == "run") {
    const std::string body = korvel::assist_testing::read_source(argv[5]);
    for (const std::string shape : {"classic", "2026"}) {
      if (!page.load("?state=chats&shape=" + shape)) return 1;
      page.run(
          "fixture.openChat({ label: 'Maria Garcia', chatId: '4915123456789@c.us', phone: '+49 1512 "
          "3456789', "
          "count: " +
          std::to_string(rows) + ", messages: [] });");
      page.assist(request("snapshot"));
      page.assist(request("snapshot"));
      std::printf("%s %s\n", shape.c_str(),
                  page.run("const assist = (" + bench_script() + ");" + body).dump().c_str());
    }
    return 0;
  }
  std::printf("%-8s %10s %-18s %-22s %8s %6s\n", "shape", "", "request", "way", "ms/call", "ratio");
  for (const std::string shape : {"classic", "2026"}) {
    for (int size : {1000, 5000}) client_ways(page, shape, size, batches, calls);
  }
  if (ways_only) return 0;
  std::printf("\n%-8s %-22s %10s %10s %8s\n", "shape", "action", "ms/call", "baseline", "ratio");
  for (const std::string shape : {"classic", "2026"}) {
    if (!page.load("?state=chats&shape=" + shape)) return 1;
    page.run(
        "fixture.openChat({ label: 'Maria Garcia', chatId: '4915123456789@c.us', phone: '+49 1512 3456789', "
        "count: " +
        std::to_string(rows) + ", messages: [] });");
    // Two snapshots: the 2026 page reads the contact's number from its panel.
    page.assist(request("snapshot"));
    json snapshot = page.assist(request("snapshot"));
    const std::string key = snapshot["key"];
    const json fill = request("fill", {{"key", key}});
    const json base = request("logout-status");
    const json snap = request("snapshot");

    // In the page.
    json timing = page.run("const f = (" + bench_script() +
                           ");"
                           "const requests = " +
                           json::array({base, fill, snap}).dump() +
                           ";"
                           "const time = (r) => { const t = performance.now(); for (let i = 0; i < " +
                           std::to_string(calls) + "; i++) f(r); return (performance.now() - t) / " +
                           std::to_string(calls) +
                           "; };"
                           "requests.forEach(time);"
                           "const out = requests.map(() => []);"
                           "for (let b = 0; b < " +
                           std::to_string(batches) +
                           "; b++)"
                           "  for (let k = 0; k < requests.length; k++) { const i = (b + k) % "
                           "requests.length; out[i].push(time(requests[i])); }"
                           "return out;");
    const double base_ms = median(timing[0].get<std::vector<double>>());
    const char* names[] = {"logout-status", "fill (discovery)", "snapshot"};
    for (int i = 0; i < 3; ++i) {
      double ms = median(timing[i].get<std::vector<double>>());
      std::printf("%-8s %-22s %10.3f %10.3f %8.1f\n", shape.c_str(),
                  (std::string("page: ") + names[i]).c_str(), ms, base_ms, base_ms > 0 ? ms / base_ms : 0);
    }

    // Across the boundary.
    const json requests[] = {base, fill, snap};
    const std::string made = "return JSON.stringify(await (" + bench_script() + ")(JSON.parse(request)));";
    std::vector<std::vector<double>> round(3);
    for (const auto& r : requests) page.call(made, r.dump());
    for (int b = 0; b < batches; ++b) {
      for (int k = 0; k < 3; ++k) {
        int i = (b + k) % 3;
        auto t = std::chrono::steady_clock::now();
        for (int c = 0; c < calls; ++c) page.call(made, requests[i].dump());
        round[i].push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count() / calls);
      }
    }
    // The script's own time inside each of those calls, by the page's clock.
    std::vector<double> inside;
    const std::string timed =
        "const t = performance.now(); const f = (" + bench_script() +
        "); const r = f(JSON.parse(request)); return JSON.stringify(performance.now() - t);";
    for (int b = 0; b < batches * calls; ++b) inside.push_back(std::stod(page.call(timed, fill.dump())));
    std::printf("%-8s %-22s %10.3f\n", shape.c_str(), "call: fill, in page", median(inside));
    const double base_round = median(round[0]);
    for (int i = 0; i < 3; ++i) {
      double ms = median(round[i]);
      std::printf("%-8s %-22s %10.3f %10.3f %8.1f\n", shape.c_str(),
                  (std::string("call: ") + names[i]).c_str(), ms, base_round, ms / base_round);
    }
    std::printf("%-8s rows found: %zu, goal for discovery: at most 8 ms\n", shape.c_str(),
                snapshot["messages"].size());
  }
  std::printf("\n%-8s %-30s %10s %10s %8s\n", "shape", "request", "ms/call", "raw", "ratio");
  for (const std::string shape : {"classic", "2026"}) {
    for (int size : {1000, 5000}) snapshot_and_notes(page, shape, size, batches, calls);
  }
  return 0;
}
