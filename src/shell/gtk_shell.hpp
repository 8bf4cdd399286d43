#pragma once

// The core's platform interfaces on GTK 4 and WebKitGTK: web views known by
// their label, the main-thread executor, the data directory and the desktop's
// default handler.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/platform.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/main_executor.hpp"
#include "shell/site_permissions.hpp"

namespace korvel::shell {

class GtkShell;

// A WebKitWebView as the core sees it. The label never changes; the current
// URL is copied on every change of the view's URI so any thread can read it;
// hide and close are carried over to the main thread.
class ShellWebView final : public WebView, public std::enable_shared_from_this<ShellWebView> {
 public:
  // Main thread. What close does with the widget (remove it from its
  // container, destroy its window).
  using CloseAction = std::function<void(GtkWidget* view)>;

  ShellWebView(GtkShell& shell, std::string label, WebKitWebView* view, CloseAction close);
  // A child view that is yet to be made on the main thread (see attach).
  struct Pending {};
  ShellWebView(GtkShell& shell, std::string label, Pending);

  [[nodiscard]] std::string label() const override { return label_; }
  [[nodiscard]] std::optional<std::string> current_url() const override;
  std::expected<void, std::string> hide() override;
  std::expected<void, std::string> close() override;
  std::expected<void, std::string> reload() override;
  std::expected<void, std::string> place(Rect frame, std::vector<Rect> covers,
                                         std::shared_ptr<const std::atomic<bool>> visible) override;
  std::expected<void, std::string> focus_if_window_active() override;
  void evaluate(std::string script, ResultForm form, std::function<void(ScriptResult)> done) override;
  void call(std::string body, Arguments arguments, ResultForm form,
            std::function<void(ScriptResult)> done) override;

  // Main thread. The widget, or null once it has been destroyed or closed.
  [[nodiscard]] WebKitWebView* widget() const noexcept { return widget_; }

  // Main thread, from the widget's signals.
  void uri_changed();
  void widget_gone();

  // Main thread. Gives a pending child view its widget, which it then
  // follows like any other: its URL, its end.
  void attach(WebKitWebView* view);
  // Any thread. True once close was asked for or the widget went.
  [[nodiscard]] bool closed() const;

 private:
  GtkShell& shell_;
  const std::string label_;
  mutable std::mutex mutex_;
  std::optional<std::string> uri_;
  bool closed_ = false;    // under mutex_
  WebKitWebView* widget_;  // main thread only; not owned
  CloseAction close_;
  // Child views are placed over their window's main view; nothing else is.
  const bool placeable_ = false;
};

class GtkShell final : public Shell {
 public:
  // Main thread.
  explicit GtkShell(MainExecutor& main);

  [[nodiscard]] std::shared_ptr<WebView> find_web_view(std::string_view label) override;
  bool run_on_main(std::function<void()> work) override { return main_.post(std::move(work)); }
  [[nodiscard]] std::expected<std::filesystem::path, std::string> app_data_dir() override {
    return data_dir_;
  }
  std::expected<std::shared_ptr<WebView>, std::string> add_child_web_view(
      ChildWebViewRequest request) override;

  // Main thread. Makes `view` findable under `label` until it is closed or
  // destroyed. Without a close action, closing removes the view from the
  // overlay that holds it, or destroys the window it fills. Refused when the
  // label is taken.
  std::expected<std::shared_ptr<ShellWebView>, std::string> add_web_view(
      std::string label, WebKitWebView* view, ShellWebView::CloseAction close = {});

  [[nodiscard]] MainExecutor& main() noexcept { return main_; }

  // Main thread. The permission requests of every view of the client go
  // through this one memory.
  [[nodiscard]] PermissionPrompts& permissions() noexcept { return *permissions_; }

  // Main thread. Saves a download that a child view accepted; until one is
  // set, child views save nothing. Views made before keep what they had.
  using DownloadSaver = std::function<void(WebKitDownload*)>;
  void set_download_saver(DownloadSaver saver) { download_saver_ = std::move(saver); }

 private:
  friend class ShellWebView;
  // Any thread. Drops `view` from the registry if it is still the one there.
  void forget(const ShellWebView& view);
  // Main thread. Makes the child view `view` stands for, over `parent`.
  void create_child(const std::shared_ptr<ShellWebView>& view, const std::shared_ptr<ShellWebView>& parent,
                    ChildWebViewRequest& request);
  // Main thread. The web data store of a child view.
  std::expected<Ref<WebKitNetworkSession>, std::string> child_session(const std::optional<std::string>& id);

  MainExecutor& main_;
  std::filesystem::path data_dir_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<ShellWebView>, std::less<>> views_;
  // Main thread only. One persistent store per identifier for the whole
  // process, so every view of a profile shares its cookies and storage.
  std::map<std::string, Ref<WebKitNetworkSession>, std::less<>> stores_;
  // Main thread only.
  std::shared_ptr<PermissionPrompts> permissions_ = std::make_shared<PermissionPrompts>();
  DownloadSaver download_saver_;
  // Main thread only. Names the permission memory of a view with an
  // ephemeral store, which is that view's alone.
  unsigned long ephemeral_views_ = 0;
};

// The desktop's default handler for a URL, through GIO: the handler's own
// command line with the URL as one argument, no shell, not waited for.
class GioLauncher final : public Launcher {
 public:
  explicit GioLauncher(MainExecutor& main) : main_(main) {}
  void launch(const std::string& url) override;

 private:
  MainExecutor& main_;
};

}  // namespace korvel::shell
