#pragma once

// The assist script in the real engine: the WhatsApp-like fixture page
// loaded as a string at the WhatsApp Web origin (no network involved), and
// the script called the way the client calls it: a constant function body
// and the request handed over as an argument, its answer as JSON text.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "display_test.hpp"
#include "embedded/assist_js.hpp"
#include "embedded/voice_probe_js.hpp"
#include "foundation/page_contract.hpp"
#include "shell/media_view.hpp"
#include "whatsapp_browser/assist.hpp"

namespace korvel::assist_testing {

inline constexpr const char* whatsapp_origin = "https://web.whatsapp.com";

inline std::string read_source(const std::string& relative) {
  std::ifstream in(std::string(KORVEL_SOURCE_DIR) + "/" + relative, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + relative);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The fixture without the e2e harness's driver, which only the fixture
// server serves.
inline std::string fixture_html() {
  std::string html = read_source("tests/e2e/pages/wa/index.html");
  const std::string driver = "<script src=\"/__harness/driver.js\"></script>";
  if (auto at = html.find(driver); at != std::string::npos) html.erase(at, driver.size());
  return html;
}

// The assist script the client embeds (joined from scripts/assist/), with
// the origin written in as the client writes it.
inline std::string assist_script(const std::string& origin = whatsapp_origin) {
  return whatsapp_browser::with_origin(std::string(embedded::assist_js_text()), origin);
}

// The voice status probe the client embeds, likewise.
inline std::string voice_probe_script(const std::string& origin = whatsapp_origin) {
  return whatsapp_browser::with_origin(std::string(embedded::voice_probe_js_text()), origin);
}

// The argument object as the client builds it (every member present), with
// `extra` written over it.
inline nlohmann::json request(const std::string& action, nlohmann::json extra = nlohmann::json::object()) {
  nlohmann::json r = whatsapp_browser::assist_request({.action = action});
  r.update(extra);
  return r;
}

class AssistPage {
 public:
  // The view's settings and website policies: the pane's (media, and sound
  // that may start without a user's click), or the engine's defaults.
  enum class Setup { pane, engine_defaults };

  explicit AssistPage(Setup setup = Setup::pane) {
    window_ = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window_), 1100, 800);
    if (setup == Setup::pane) {
      auto settings = shell::Ref<WebKitSettings>::adopt(webkit_settings_new());
      shell::enable_media(settings.get());
      const auto policies = shell::media_website_policies();
      view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings.get(),
                                           "website-policies", policies.get(), nullptr));
    } else {
      view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
    }
    gtk_window_set_child(GTK_WINDOW(window_), GTK_WIDGET(view_));
    gtk_window_present(GTK_WINDOW(window_));
    body_ = "return JSON.stringify(await (" + assist_script() + ")(JSON.parse(request)));";
    probe_body_ = "return JSON.stringify(await (" + voice_probe_script() + ")(JSON.parse(request)));";
  }
  ~AssistPage() { gtk_window_destroy(GTK_WINDOW(window_)); }
  AssistPage(const AssistPage&) = delete;
  AssistPage& operator=(const AssistPage&) = delete;

  // Loads the fixture at `origin` + "/" + `query` (for example "?state=qr").
  bool load(const std::string& query = "", const std::string& origin = whatsapp_origin) {
    static const std::string html = fixture_html();
    return shell::testing_support::load_html(view_, html.c_str(), origin + "/" + query);
  }

  // The script's answer to `r` as JSON. As in the client, the voice status
  // goes to the probe, with the members the probe reads. An answer whose
  // status the page contract does not list for its action fails the test:
  // the guide and the declarations promise the page no other.
  nlohmann::json assist(const nlohmann::json& r) {
    namespace a = contract::assist;
    const std::string action = r.value("action", "");
    const nlohmann::json answer =
        action == a::voice_attachment_status
            ? nlohmann::json::parse(call(probe_body_, whatsapp_browser::probe_request(r).dump()))
            : nlohmann::json::parse(call(body_, r.dump()));
    const a::Action* listed = a::find_action(action);
    if (listed != nullptr && answer.is_object() && answer.contains("status")) {
      const std::string status = answer["status"].is_string() ? answer["status"].get<std::string>() : "";
      if (std::ranges::find(listed->statuses, status) == listed->statuses.end() &&
          std::ranges::find(a::any_action_statuses, status) == a::any_action_statuses.end())
        throw std::runtime_error("\"" + action + "\" answered the status \"" + status +
                                 "\", which the page contract does not list for it: " + answer.dump());
    }
    return answer;
  }

  // Runs `body` as an async function in the page (`return` gives its value)
  // and answers the JSON of that value.
  nlohmann::json run(const std::string& body) {
    std::string text = call("return JSON.stringify(await (async () => {" + body + "})()) ?? 'null';", "");
    return nlohmann::json::parse(text);
  }

  // The answer text of one call of `body` with `request` as its argument.
  std::string call(const std::string& body, const std::string& request_text) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "request", g_variant_new_string(request_text.c_str()));
    const auto outcome =
        shell::testing_support::call_function(view_, body, g_variant_builder_end(&args), true);
    if (!outcome.done) throw std::runtime_error("no answer from the page");
    if (!outcome.value) throw std::runtime_error("the page threw: " + outcome.error);
    return *outcome.value;
  }

  WebKitWebView* view() const { return view_; }
  GtkWidget* window() const { return window_; }

 private:
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::string body_;
  std::string probe_body_;
};

}  // namespace korvel::assist_testing
