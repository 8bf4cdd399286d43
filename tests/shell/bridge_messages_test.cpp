// The page bridge in the real engine, as the main window runs it: the exact
// message text each page function posts to the handler, read on the native
// side where the client reads it.

#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "bridge/bridge.hpp"
#include "config.hpp"
#include "display_test.hpp"

namespace korvel {
namespace {

using shell::testing_support::spin_until;

const std::string key(64, 'a');

class BridgeMessages : public shell::testing_support::DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    if (IsSkipped()) return;
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    const std::string script = initialization_script(key);
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, user_script);
    webkit_user_script_unref(user_script);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        manager, std::string(bridge_handler_name).c_str(), nullptr);
    g_signal_connect(manager,
                     ("script-message-with-reply-received::" + std::string(bridge_handler_name)).c_str(),
                     G_CALLBACK(on_message), this);
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, nullptr));
    g_object_unref(manager);
    window_ = gtk_window_new();
    gtk_window_set_child(GTK_WINDOW(window_), GTK_WIDGET(view_));
    gtk_window_present(GTK_WINDOW(window_));
  }

  void TearDown() override {
    if (window_ != nullptr) gtk_window_destroy(GTK_WINDOW(window_));
  }

  // Every message answers "null", so each promise settles.
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer data) noexcept {
    auto* self = static_cast<BridgeMessages*>(data);
    char* text = jsc_value_is_string(message) ? jsc_value_to_string(message) : nullptr;
    self->messages_.push_back(text != nullptr ? text : "<not a string>");
    g_free(text);
    JSCValue* answer = jsc_value_new_string(jsc_value_get_context(message), "null");
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
  }

  void load(const std::string& path) {
    ASSERT_TRUE(
        shell::testing_support::load_html(view_, "<p>page</p>", std::string(config::erp_origin) + path));
  }

  // Runs `call` in the page and gives the message it posted, parsed; null
  // when it posted none.
  nlohmann::json sent(const std::string& call) {
    messages_.clear();
    bool done = false;
    webkit_web_view_evaluate_javascript(
        view_, ("void (" + call + ")").c_str(), -1, nullptr, nullptr, nullptr,
        +[](GObject*, GAsyncResult*, gpointer data) { *static_cast<bool*>(data) = true; }, &done);
    spin_until([&] { return done; });
    // The message reaches the handler after the call returns. A marker posted
    // to the same handler afterwards arrives after it: the engine delivers
    // one page's messages in order.
    done = false;
    webkit_web_view_evaluate_javascript(
        view_, "void window.webkit.messageHandlers.korvel.postMessage('marker')", -1, nullptr, nullptr,
        nullptr, +[](GObject*, GAsyncResult*, gpointer data) { *static_cast<bool*>(data) = true; }, &done);
    spin_until([&] { return done && !messages_.empty() && messages_.back() == "marker"; });
    if (messages_.empty() || messages_.back() != "marker") {
      ADD_FAILURE() << "the marker never arrived";
      return nullptr;
    }
    messages_.pop_back();
    if (messages_.empty()) return nullptr;
    EXPECT_EQ(messages_.size(), 1u) << call;
    return nlohmann::json::parse(messages_.front(), nullptr, false);
  }

  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::vector<std::string> messages_;
};

TEST_F(BridgeMessages, EachFunctionSendsItsCommandWithTheKeyAndOnlyTheArgumentsItHas) {
  load("/login");
  using nlohmann::json;
  // list() sends no argument object at all: not {}, not null.
  EXPECT_EQ(sent("__KORVEL_SAVED_LOGINS__.list()"), json({{"key", key}, {"name", "saved_logins"}}));
  EXPECT_EQ(sent("__KORVEL_SAVED_LOGINS__.read('a@b.c')"),
            json({{"key", key}, {"name", "saved_login_read"}, {"args", {{"email", "a@b.c"}}}}));
  // An undefined member is dropped on the way.
  EXPECT_EQ(sent("__KORVEL_SAVED_LOGINS__.read()"),
            json({{"key", key}, {"name", "saved_login_read"}, {"args", json::object()}}));
  EXPECT_EQ(
      sent("__KORVEL_SAVED_LOGINS__.write('a@b.c', 'pw')"),
      json(
          {{"key", key}, {"name", "saved_login_write"}, {"args", {{"email", "a@b.c"}, {"password", "pw"}}}}));
  EXPECT_EQ(sent("__KORVEL_SAVED_LOGINS__.remove('a@b.c')")["args"], json({{"email", "a@b.c"}}));

  // layout and assist set userAgent and action over whatever the page gave.
  auto layout = sent("__KORVEL_WHATSAPP_NATIVE__.layout({action: 'show', userAgent: 'mine', x: 1})");
  EXPECT_EQ(layout["name"], "whatsapp_view");
  EXPECT_EQ(layout["args"]["action"], "show");
  EXPECT_EQ(layout["args"]["x"], 1);
  EXPECT_NE(layout["args"]["userAgent"], "mine");
  EXPECT_TRUE(layout["args"]["userAgent"].is_string());
  EXPECT_EQ(sent("__KORVEL_WHATSAPP_NATIVE__.layout()")["args"].size(), 1u);
  EXPECT_EQ(sent("__KORVEL_WHATSAPP_NATIVE__.assist('snapshot', {action: 'other', key: 'k'})")["args"],
            json({{"action", "snapshot"}, {"key", "k"}}));
  EXPECT_EQ(sent("__KORVEL_WHATSAPP_NATIVE__.bind('t')"),
            json({{"key", key}, {"name", "whatsapp_bind"}, {"args", {{"ticket", "t"}}}}));
}

TEST_F(BridgeMessages, OnAnotherOriginThereIsNoBridgeToSendWith) {
  ASSERT_TRUE(
      shell::testing_support::load_html(view_, "<p>elsewhere</p>", "https://elsewhere.example/login"));
  EXPECT_TRUE(sent("(window.__KORVEL_SAVED_LOGINS__ || {list() {}}).list()").is_null());
}

}  // namespace
}  // namespace korvel
