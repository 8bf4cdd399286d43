// The main window's error page in a real web view: a top-level load that
// fails shows the client's own page (product name, reason, a retry link to
// the failed address), which the page bridge's commands refuse; a frame that
// fails leaves its page alone.
//
// The test runs in a network namespace with only loopback, so no ERP name
// resolves; the proxy case points the view at a loopback port nobody
// listens on.

#include "shell/error_page.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "bridge/bridge.hpp"
#include "client/commands.hpp"
#include "config.hpp"
#include "display_test.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/main_executor.hpp"
#include "shell/page_call.hpp"

namespace korvel::shell {
namespace {

using testing_support::spin_until;

class NoLauncher : public Launcher {
 public:
  void launch(const std::string&) override {}
};

class ErrorPage : public testing_support::DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    if (IsSkipped()) return;
    executor_.emplace();
    shell_.emplace(*executor_);
    app_.reset(new App{*shell_, runtime_, launcher_, {}});
    ASSERT_TRUE(prepare_permission_rule());
    auto key = PageKey::from_text(std::string(64, 'e'));
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    const std::string script = initialization_script(key.text());
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, user_script);
    webkit_user_script_unref(user_script);
    session_ = webkit_network_session_new_ephemeral();
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session_,
                                         "user-content-manager", manager, nullptr));
    window_ = gtk_window_new();
    gtk_window_set_child(GTK_WINDOW(window_), GTK_WIDGET(view_));
    gtk_window_present(GTK_WINDOW(window_));
    auto added = shell_->add_web_view("main", view_, [](GtkWidget*) {});
    ASSERT_TRUE(added);
    // The real command table and its permission rule.
    ASSERT_TRUE(connect_page_calls(manager, *app_, *shell_, *added, std::move(key), invoke));
    g_object_unref(manager);
    show_error_pages(view_, [this] { ++shown_; });
    g_signal_connect(view_, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                       if (event == WEBKIT_LOAD_FINISHED) ++*static_cast<int*>(data);
                     }),
                     &finished_);
  }

  void TearDown() override {
    if (window_ != nullptr) gtk_window_destroy(GTK_WINDOW(window_));
    if (session_ != nullptr) g_object_unref(session_);
  }

  // Loads `uri` and waits until the view has shown what it shows for it.
  void load(const std::string& uri) {
    const int before = finished_;
    webkit_web_view_load_uri(view_, uri.c_str());
    // The failed load finishes, then the error page does.
    spin_until([&] { return finished_ >= before + 2 && !webkit_web_view_is_loading(view_); });
  }

  // Runs an async script body and gives its value as JSON text.
  std::string run(const std::string& body) {
    GVariantBuilder no_arguments;
    g_variant_builder_init(&no_arguments, G_VARIANT_TYPE_VARDICT);
    const auto outcome = testing_support::call_function(view_, body, g_variant_builder_end(&no_arguments));
    if (!outcome.done) return "no answer";
    return outcome.value ? *outcome.value : "error: " + outcome.error;
  }

  // What the error page shows.
  Json shown() {
    return Json::parse(run(R"(
      const text = (id) => document.getElementById(id)?.textContent;
      return {title: document.title, heading: document.querySelector("h1")?.textContent,
              reason: text("reason"), address: text("address"),
              retry: document.getElementById("retry")?.getAttribute("href"), lang: document.documentElement.lang};)"));
  }

  static Json expected(const std::string& address, LoadFailure failure) {
    return Json{{"title", config::product_name},
                {"heading", config::product_name},
                {"reason", load_failure_reason(failure)},
                {"address", address},
                {"retry", address},
                {"lang", "zh-CN"}};
  }

  std::optional<MainExecutor> executor_;
  std::optional<GtkShell> shell_;
  Runtime runtime_{1, 1};
  NoLauncher launcher_;
  std::unique_ptr<App> app_;
  WebKitNetworkSession* session_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  int finished_ = 0;
  int shown_ = 0;  // error pages shown
};

TEST(LoadFailures, StoppedAndReplacedLoadsAndDownloadsAreNoFailureToShow) {
  struct Case {
    GQuark domain;
    int code;
    std::optional<LoadFailure> shown;
  } cases[] = {
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, std::nullopt},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, std::nullopt},
      {WEBKIT_MEDIA_ERROR, WEBKIT_MEDIA_ERROR_WILL_HANDLE_LOAD, std::nullopt},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, LoadFailure::host_not_found},
      {G_IO_ERROR, G_IO_ERROR_PARTIAL_INPUT, LoadFailure::cannot_connect},
      {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, LoadFailure::timed_out},
      {G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, LoadFailure::certificate},
      {G_TLS_ERROR, G_TLS_ERROR_HANDSHAKE, LoadFailure::cannot_connect},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, LoadFailure::other},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI, LoadFailure::other},
  };
  for (const Case& c : cases) {
    GError* error = g_error_new_literal(c.domain, c.code, "engine text");
    EXPECT_EQ(classify_load_failure(error), c.shown) << g_quark_to_string(c.domain) << " " << c.code;
    g_error_free(error);
  }
}

TEST_F(ErrorPage, AnUnresolvableErpAddressShowsTheClientsPage) {
  const std::string address = std::string(config::erp_origin) + "/orders?id=7&tab='x'";
  load(address);
  // The engine's form of the address, escaped in the page and read back.
  EXPECT_EQ(shown(), expected(std::string(config::erp_origin) + "/orders?id=7&tab=%27x%27",
                              LoadFailure::host_not_found));
  EXPECT_EQ(shown_, 1);
}

TEST_F(ErrorPage, AProxyThatCannotBeReachedIsAConnectionFailure) {
  WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new("http://127.0.0.1:9", nullptr);
  webkit_network_session_set_proxy_settings(session_, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
  webkit_network_proxy_settings_free(proxy);
  const std::string address = std::string(config::erp_origin) + "/";
  load(address);
  EXPECT_EQ(shown(), expected(address, LoadFailure::cannot_connect));
}

TEST_F(ErrorPage, ThePermissionRuleRefusesTheErrorPage) {
  load(std::string(config::erp_origin) + "/login");
  // Even a message carrying the page key, as the bridge of an ERP page sends
  // it: the page is no ERP page, so no command runs.
  EXPECT_EQ(run("try { await window.webkit.messageHandlers.korvel.postMessage(JSON.stringify("
                "{name: 'saved_logins', args: {}, key: '" +
                std::string(64, 'e') +
                "'})); return 'resolved'; }"
                " catch (e) { return e.message; }"),
            R"("Command saved_logins not allowed by ACL")");
}

TEST_F(ErrorPage, AFrameThatFailsLeavesItsPageAlone) {
  ASSERT_TRUE(testing_support::load_html(
      view_, "<p id=page>page</p><iframe src='https://unreachable.korvel.test/'></iframe>",
      std::string(config::erp_origin) + "/frames"));
  // The page finished loading, so its frame has failed already. An error
  // page that must not come has no event: time for one to start.
  testing_support::spin_for(std::chrono::milliseconds(500));
  EXPECT_EQ(std::string(webkit_web_view_get_uri(view_)), std::string(config::erp_origin) + "/frames");
  EXPECT_EQ(run("return document.getElementById('page')?.textContent;"), R"("page")");
  EXPECT_EQ(shown_, 0);
}

}  // namespace
}  // namespace korvel::shell
