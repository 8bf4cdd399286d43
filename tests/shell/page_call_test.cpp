// The shell's page-call path in a real web view: a page promise is settled
// exactly once, by the first answer, whichever thread gives it, and a message
// without the page key never reaches the command table.

#include "shell/page_call.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "bridge/bridge.hpp"
#include "config.hpp"
#include "display_test.hpp"
#include "shell/main_executor.hpp"

namespace korvel::shell {
namespace {

using testing_support::spin_until;

class NoLauncher : public Launcher {
 public:
  void launch(const std::string&) override {}
};

class PageCalls : public testing_support::DisplayTest {
 protected:
  // A second answer to the engine shows only as a critical message from it
  // (the promise is settled already), so the test counts them.
  static inline std::atomic<int> criticals{0};
  static void count_criticals(const gchar* domain, GLogLevelFlags level, const gchar* text, gpointer) {
    if ((level & G_LOG_LEVEL_CRITICAL) != 0) criticals.fetch_add(1);
    g_log_default_handler(domain, level, text, nullptr);
  }

  void SetUp() override {
    DisplayTest::SetUp();
    if (IsSkipped()) return;
    g_log_set_default_handler(count_criticals, nullptr);
    criticals.store(0);
    executor_.emplace();
    shell_.emplace(*executor_);
    app_.reset(new App{*shell_, runtime_, launcher_, {}});
    auto key = PageKey::from_text(std::string(64, 'b'));
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    const std::string script = initialization_script(key.text());
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, user_script);
    webkit_user_script_unref(user_script);
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, nullptr));
    window_ = gtk_window_new();
    gtk_window_set_child(GTK_WINDOW(window_), GTK_WIDGET(view_));
    gtk_window_present(GTK_WINDOW(window_));
    auto added = shell_->add_web_view("main", view_, [](GtkWidget*) {});
    ASSERT_TRUE(added);
    in_flight_ = connect_page_calls(
        manager, *app_, *shell_, *added, std::move(key),
        [this](App&, Call call, Reply reply) { handle(std::move(call), std::move(reply)); });
    ASSERT_NE(in_flight_, nullptr);
    g_object_unref(manager);

    ASSERT_TRUE(testing_support::load_html(view_, "<p>page</p>", std::string(config::erp_origin) + "/login"));
  }

  void TearDown() override {
    if (window_ != nullptr) gtk_window_destroy(GTK_WINDOW(window_));
    EXPECT_EQ(criticals.load(), 0) << "the engine was answered more than once or misused";
  }

  // What the fake command table does with each call: answer twice, the
  // second time from another thread, as a buggy or racing body might.
  void handle(Call call, Reply reply) {
    calls_.fetch_add(1);
    if (call.name == "saved_login_write") {
      held_ = std::move(reply);  // answered when the test says
    } else if (call.name == "saved_logins") {
      reply(Json("first"));
      std::thread([reply] { reply(Json("second")); }).join();
    } else {
      std::thread([reply] {
        reply(std::unexpected(std::string("first refusal")));
        reply(std::unexpected(std::string("second refusal")));
      }).detach();
    }
  }

  // Runs an async script body and gives its value as JSON text.
  std::string run(const std::string& body) {
    GVariantBuilder no_arguments;
    g_variant_builder_init(&no_arguments, G_VARIANT_TYPE_VARDICT);
    const auto outcome = testing_support::call_function(view_, body, g_variant_builder_end(&no_arguments));
    if (!outcome.done) return "no answer";
    return outcome.value ? *outcome.value : "error: " + outcome.error;
  }

  std::optional<MainExecutor> executor_;
  std::optional<GtkShell> shell_;
  Runtime runtime_{1, 1};
  NoLauncher launcher_;
  std::unique_ptr<App> app_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::atomic<int> calls_{0};
  std::shared_ptr<CallsInFlight> in_flight_;
  Reply held_;
};

TEST_F(PageCalls, TheFirstAnswerSettlesThePromiseAndLaterOnesAreDropped) {
  EXPECT_EQ(run("return await __KORVEL_SAVED_LOGINS__.list();"), R"("first")");
  EXPECT_EQ(run("try { await __KORVEL_SAVED_LOGINS__.read('a@b.c'); return 'resolved'; }"
                " catch (e) { return e; }"),
            R"("first refusal")");
  // The view still takes calls afterwards, each answered once.
  EXPECT_EQ(run("return [await __KORVEL_SAVED_LOGINS__.list(), await __KORVEL_SAVED_LOGINS__.list()];"),
            R"(["first","first"])");
  EXPECT_EQ(calls_.load(), 4);
}

TEST_F(PageCalls, AMessageWithoutTheKeyNeverReachesTheTable) {
  EXPECT_EQ(
      run("try { await window.webkit.messageHandlers.korvel.postMessage("
          "JSON.stringify({name: 'saved_logins'})); return 'resolved'; } catch (e) { return e.message; }"),
      R"("Command saved_logins not allowed by ACL")");
  EXPECT_EQ(calls_.load(), 0);
}

TEST_F(PageCalls, ACallWhosePageWentWithItsProcessIsAnsweredAndItsLateAnswerIsDropped) {
  EXPECT_EQ(run("__KORVEL_SAVED_LOGINS__.write('a@b.c', 'pw'); return 1;"), "1");
  spin_until([&] { return calls_.load() == 1; });
  ASSERT_EQ(in_flight_->size(), 1u);

  bool terminated = false;
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer done) {
                     *static_cast<bool*>(done) = true;
                   }),
                   &terminated);
  webkit_web_view_terminate_web_process(view_);
  spin_until([&] { return terminated; });
  // What the main window does when its page goes: the answer reaches an
  // engine whose page is gone, and the command's own answer comes later still.
  in_flight_->answer_all(page_gone_message);
  EXPECT_EQ(in_flight_->size(), 0u);
  // Each answer reaches the engine through the main loop.
  ASSERT_TRUE(testing_support::run_posted(*executor_));
  held_(Json(nullptr));
  ASSERT_TRUE(testing_support::run_posted(*executor_));

  // The page comes back in a new process and its calls are answered.
  ASSERT_TRUE(testing_support::load_html(view_, "<p>page</p>", std::string(config::erp_origin) + "/login"));
  EXPECT_EQ(run("return await __KORVEL_SAVED_LOGINS__.list();"), R"("first")");
  EXPECT_EQ(in_flight_->size(), 0u);
}

}  // namespace
}  // namespace korvel::shell
