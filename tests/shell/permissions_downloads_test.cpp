// Permission requests and downloads of child views in a real window: the
// notification and microphone requests are put to the user in a dialog over
// the main window and remembered per profile, every other kind is refused
// without one, and downloads are saved only when the view's rule accepts
// where they come from.
//
// The pages are loaded as HTML at https base addresses, so they are secure
// contexts (which notifications and capture need) without a server.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "config.hpp"
#include "display_test.hpp"
#include "foundation/app.hpp"
#include "foundation/runtime.hpp"
#include "shell/downloads.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/main_executor.hpp"

namespace korvel::shell {
namespace {

using testing_support::spin_until;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string profile_one = "0123abcd-0000-4000-8000-0000000000c1";
const std::string profile_two = "0123abcd-0000-4000-8000-0000000000c2";

// The widgets under `root` that `keep` picks, depth first.
template <class Keep>
void collect(GtkWidget* root, Keep keep, std::vector<GtkWidget*>& out) {
  if (keep(root)) out.push_back(root);
  for (GtkWidget* child = gtk_widget_get_first_child(root); child; child = gtk_widget_get_next_sibling(child))
    collect(child, keep, out);
}

class PermissionsAndDownloads : public testing_support::DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    if (IsSkipped()) return;
    executor_.emplace();
    shell_.emplace(*executor_);
    launcher_.emplace(*executor_);
    runtime_.emplace(1, 2);
    app_.reset(new App{*shell_, *runtime_, *launcher_, {}});
    save_child_downloads(*app_, *shell_);

    window_ = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window_), 800, 600);
    main_view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
    GtkWidget* overlay = gtk_overlay_new();
    gtk_overlay_set_child(GTK_OVERLAY(overlay), GTK_WIDGET(main_view_));
    gtk_window_set_child(GTK_WINDOW(window_), overlay);
    gtk_window_present(GTK_WINDOW(window_));
    auto main = shell_->add_web_view("main", main_view_, [](GtkWidget*) {});
    ASSERT_TRUE(main);
    main_ = *main;
  }

  void TearDown() override {
    if (window_ != nullptr) gtk_window_destroy(GTK_WINDOW(window_));
    testing_support::run_pending();
  }

  // A child view of `profile` showing an empty page at `base`, with a fake
  // microphone and camera; its downloads are judged by `allow_download`.
  std::shared_ptr<WebView> child(const std::string& label, std::optional<std::string> profile,
                                 const std::string& base,
                                 std::function<bool(std::string_view)> allow_download = {}) {
    ChildWebViewRequest r;
    r.label = label;
    r.parent = main_;
    r.frame = Rect{0, 0, 300, 200};
    r.data_store = std::move(profile);
    r.media = true;
    r.site_name = "WhatsApp Web";
    r.allow_navigation = [](std::string_view) { return true; };
    r.allow_download = std::move(allow_download);
    auto added = shell_->add_child_web_view(std::move(r));
    EXPECT_TRUE(added) << (added ? "" : added.error());
    if (!added) return nullptr;
    spin_until([&] { return widget_of(*added) != nullptr; });
    WebKitWebView* widget = widget_of(*added);
    if (widget == nullptr) return nullptr;
    webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(widget), TRUE);
    // Shown, as the engine holds capture requests back for a page nobody sees.
    EXPECT_TRUE((*added)->place(Rect{0, 0, 300, 200}, {}, std::make_shared<std::atomic<bool>>(true)));
    EXPECT_TRUE(testing_support::load_html(widget, "<body>page</body>", base));
    return *added;
  }

  static WebKitWebView* widget_of(const std::shared_ptr<WebView>& view) {
    return static_cast<ShellWebView&>(*view).widget();
  }

  // Evaluates `script` and waits for its value as JSON text.
  std::string evaluate(WebView& view, const std::string& script) {
    std::optional<WebView::ScriptResult> outcome;
    view.evaluate(script, WebView::ResultForm::json,
                  [&](WebView::ScriptResult r) { outcome = std::move(r); });
    spin_until([&] { return outcome.has_value(); });
    if (!outcome) return "no answer";
    return outcome->value_or("error: " + outcome->error());
  }

  // Starts `promise` in the page; `outcome(view)` later reads how it settled:
  // its value, or the error's name.
  void start(WebView& view, const std::string& promise) {
    evaluate(view, "window.outcome = undefined; (" + promise +
                       ").then(v => { window.outcome = String(v); },"
                       " e => { window.outcome = e.name || String(e); }); 0");
  }
  std::string outcome(WebView& view) {
    std::string value;
    spin_until([&] {
      value = evaluate(view, "window.outcome === undefined ? null : window.outcome");
      return value != "null";
    });
    return value;
  }

  // The open permission dialog: a window over the main window other than it.
  static GtkWindow* dialog() {
    GListModel* windows = gtk_window_get_toplevels();
    for (guint i = g_list_model_get_n_items(windows); i-- > 0;) {
      auto window = Ref<GtkWindow>::adopt(GTK_WINDOW(g_list_model_get_item(windows, i)));
      if (gtk_widget_get_visible(GTK_WIDGET(window.get())) &&
          gtk_window_get_transient_for(window.get()) != nullptr)
        return window.get();  // the list keeps its own reference
    }
    return nullptr;
  }
  GtkWindow* wait_for_dialog() {
    spin_until([] { return dialog() != nullptr; }, 10s);
    return dialog();
  }

  static std::string question(GtkWindow* dialog) {
    std::vector<GtkWidget*> labels;
    collect(
        GTK_WIDGET(dialog),
        [](GtkWidget* w) { return GTK_IS_LABEL(w) && !GTK_IS_BUTTON(gtk_widget_get_parent(w)); }, labels);
    return labels.empty() ? "" : gtk_label_get_text(GTK_LABEL(labels.front()));
  }

  // Presses the dialog's button labelled `label`, as a click would.
  static void press(GtkWindow* dialog, const char* label) {
    std::vector<GtkWidget*> buttons;
    collect(
        GTK_WIDGET(dialog),
        [label](GtkWidget* w) {
          return GTK_IS_BUTTON(w) && g_strcmp0(gtk_button_get_label(GTK_BUTTON(w)), label) == 0;
        },
        buttons);
    ASSERT_EQ(buttons.size(), 1u) << label;
    g_signal_emit_by_name(buttons.front(), "clicked");
  }

  std::optional<MainExecutor> executor_;
  std::optional<GtkShell> shell_;
  std::optional<GioLauncher> launcher_;
  std::optional<Runtime> runtime_;
  std::unique_ptr<App> app_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* main_view_ = nullptr;
  std::shared_ptr<WebView> main_;
};

TEST_F(PermissionsAndDownloads, NotificationsAreAskedOnceOverTheMainWindowAndRememberedPerProfile) {
  auto first = child("first", profile_one, "https://wa.test/");
  ASSERT_TRUE(first);
  start(*first, "Notification.requestPermission()");
  GtkWindow* asked = wait_for_dialog();
  ASSERT_NE(asked, nullptr);
  EXPECT_EQ(question(asked), "WhatsApp Web 请求发送通知");
  EXPECT_EQ(gtk_window_get_transient_for(asked), GTK_WINDOW(window_));
  EXPECT_TRUE(gtk_window_get_modal(asked));
  press(asked, "允许");
  EXPECT_EQ(outcome(*first), "\"granted\"");
  EXPECT_EQ(dialog(), nullptr);

  // Another view of the same profile gets the answer without a question.
  auto again = child("again", profile_one, "https://wa.test/");
  ASSERT_TRUE(again);
  start(*again, "Notification.requestPermission()");
  EXPECT_EQ(outcome(*again), "\"granted\"");
  EXPECT_EQ(dialog(), nullptr);

  // Another profile is asked for itself; its refusal stays its own.
  auto other = child("other", profile_two, "https://wa.test/");
  ASSERT_TRUE(other);
  start(*other, "Notification.requestPermission()");
  asked = wait_for_dialog();
  ASSERT_NE(asked, nullptr);
  press(asked, "拒绝");
  EXPECT_EQ(outcome(*other), "\"denied\"");
  auto other_again = child("other-again", profile_two, "https://wa.test/");
  ASSERT_TRUE(other_again);
  start(*other_again, "Notification.requestPermission()");
  EXPECT_EQ(outcome(*other_again), "\"denied\"");
  EXPECT_EQ(dialog(), nullptr);
}

TEST_F(PermissionsAndDownloads, OnlyTheMicrophoneIsAskedForAmongCaptureAndOtherKinds) {
  auto pane = child("pane", profile_one, "https://wa.test/");
  ASSERT_TRUE(pane);
  struct Refused {
    const char* promise;
    const char* outcome;
  };
  const Refused refused[] = {
      {"navigator.mediaDevices.getUserMedia({video: true})", "\"NotAllowedError\""},
      {"navigator.mediaDevices.getUserMedia({audio: true, video: true})", "\"NotAllowedError\""},
      {"new Promise((ok, no) => navigator.geolocation.getCurrentPosition(ok, e => no({name: 'code ' + "
       "e.code})))",
       "\"code 1\""},
  };
  for (const Refused& r : refused) {
    start(*pane, r.promise);
    EXPECT_EQ(outcome(*pane), r.outcome) << r.promise;
    EXPECT_EQ(dialog(), nullptr) << r.promise;
  }

  // The microphone alone is asked for. A question closed without an answer
  // refuses this request and is asked again next time.
  start(*pane, "navigator.mediaDevices.getUserMedia({audio: true})");
  GtkWindow* asked = wait_for_dialog();
  ASSERT_NE(asked, nullptr);
  EXPECT_EQ(question(asked), "WhatsApp Web 请求使用麦克风");
  gtk_window_close(asked);
  EXPECT_EQ(outcome(*pane), "\"NotAllowedError\"");

  auto again = child("again", profile_one, "https://wa.test/");
  ASSERT_TRUE(again);
  start(*again, "navigator.mediaDevices.getUserMedia({audio: true}).then(s => s.getAudioTracks().length)");
  asked = wait_for_dialog();
  ASSERT_NE(asked, nullptr);
  press(asked, "允许");
  EXPECT_EQ(outcome(*again), "\"1\"");
}

TEST_F(PermissionsAndDownloads, AQuestionOutlivingItsViewIsAnsweredSafely) {
  auto pane = child("pane", profile_one, "https://wa.test/");
  ASSERT_TRUE(pane);
  start(*pane, "Notification.requestPermission()");
  GtkWindow* asked = wait_for_dialog();
  ASSERT_NE(asked, nullptr);
  WebKitWebView* widget = widget_of(pane);
  g_object_add_weak_pointer(G_OBJECT(widget), reinterpret_cast<gpointer*>(&widget));
  ASSERT_TRUE(pane->close());
  spin_until([&] { return widget == nullptr; });
  ASSERT_EQ(widget, nullptr) << "the closed view was not finalized";
  press(asked, "允许");
  testing_support::run_pending();  // what the answer set going

  // The answer still counts for the profile.
  auto later = child("later", profile_one, "https://wa.test/");
  ASSERT_TRUE(later);
  start(*later, "Notification.requestPermission()");
  EXPECT_EQ(outcome(*later), "\"granted\"");
  EXPECT_EQ(dialog(), nullptr);
}

// The user's download directory, as the download hook finds it.
fs::path download_directory() {
  if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); dir != nullptr && *dir != '\0')
    return dir;
  return fs::path(g_get_home_dir()) / "Downloads";
}

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(PermissionsAndDownloads, DownloadsAreSavedOnlyFromTheAllowedOriginUnderSafeNewNames) {
  const fs::path directory = download_directory();
  fs::create_directories(directory);
  std::ofstream(directory / "report.txt") << "the user's own";
  std::vector<std::string> judged;
  auto rule = [&judged](std::string_view url) {
    judged.emplace_back(url);
    return url.starts_with("https://wa.test/");
  };
  // A link with a download attribute to a blob of `text`, or to a data: URL.
  auto download = [&](WebView& view, const std::string& name, const std::string& text, bool blob) {
    const std::string href = blob ? "URL.createObjectURL(new Blob([" + text + "], {type: 'text/plain'}))"
                                  : "'data:text/plain,' + encodeURIComponent(" + text + ")";
    evaluate(view, "{ const a = document.createElement('a'); a.href = " + href + "; a.download = '" + name +
                       "'; document.body.append(a); a.click(); } 0");
  };
  auto files = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  };

  auto pane = child("pane", profile_one, "https://wa.test/", rule);
  ASSERT_TRUE(pane);
  // Every download of the profile's views, and how many have ended (saved,
  // refused or failed): the engine says so for each.
  struct Ends {
    int started = 0, finished = 0;
  } ends;
  WebKitNetworkSession* session = webkit_web_view_get_network_session(widget_of(pane));
  const gulong watching = g_signal_connect(
      session, "download-started",
      G_CALLBACK(+[](WebKitNetworkSession*, WebKitDownload* download, gpointer data) {
        ++static_cast<Ends*>(data)->started;
        g_signal_connect(
            download, "finished",
            G_CALLBACK(+[](WebKitDownload*, gpointer data) { ++static_cast<Ends*>(data)->finished; }), data);
      }),
      &ends);
  download(*pane, "../../report.txt", "'from the pane'", true);
  spin_until([&] { return contents(directory / "report (1).txt") == "from the pane"; });
  EXPECT_EQ(contents(directory / "report (1).txt"), "from the pane");
  EXPECT_EQ(contents(directory / "report.txt"), "the user's own");
  // The blob's own URL, judged where the link navigates and again where the
  // download starts.
  ASSERT_FALSE(judged.empty());
  for (const std::string& url : judged) EXPECT_TRUE(url.starts_with("https://wa.test/")) << url;
  const std::size_t first = judged.size();

  // Refused: a data: URL in the same view, a blob of another origin, and any
  // download of a view without the rule.
  download(*pane, "data.txt", "'data'", false);
  auto elsewhere = child("elsewhere", profile_one, "https://elsewhere.test/", rule);
  ASSERT_TRUE(elsewhere);
  download(*elsewhere, "elsewhere.txt", "'elsewhere'", true);
  auto no_rule = child("no-rule", profile_one, "https://wa.test/");
  ASSERT_TRUE(no_rule);
  download(*no_rule, "no-rule.txt", "'no rule'", true);
  auto judged_as = [&](std::string_view start) {
    return std::any_of(judged.begin() + static_cast<std::ptrdiff_t>(first), judged.end(),
                       [start](const std::string& url) { return url.starts_with(start); });
  };
  spin_until([&] { return ends.started == 4 && ends.finished == 4; });
  EXPECT_EQ(ends.started, 4);
  EXPECT_EQ(ends.finished, 4);
  EXPECT_TRUE(judged_as("data:"));
  EXPECT_TRUE(judged_as("https://elsewhere.test/"));
  for (std::size_t i = first; i < judged.size(); ++i)
    EXPECT_TRUE(judged[i].starts_with("data:") || judged[i].starts_with("https://elsewhere.test/"))
        << judged[i];
  EXPECT_EQ(files(), (std::vector<std::string>{"report (1).txt", "report.txt"}));
  g_signal_handler_disconnect(session, watching);
}

}  // namespace
}  // namespace korvel::shell
