#include "shell/downloads.hpp"

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <system_error>

#include "main/downloads.hpp"
#include "main/navigation_policy.hpp"
#include "shell/desktop_notices.hpp"
#include "shell/i18n.hpp"
#include "shell/main_ref.hpp"

namespace korvel::shell {

namespace {

struct DownloadHook {
  App& app;
  GtkShell& shell;
};

void free_hook(gpointer data, GClosure*) noexcept { delete static_cast<DownloadHook*>(data); }

// What the client follows of one saved download, from its destination to
// its end; it lives as long as the download.
struct DownloadWatch {
  std::string name;            // the file's name, once known
  std::filesystem::path path;  // where it is saved, once reserved
  bool ended = false;          // its notice has been shown
  guint64 received = 0;
  guint64 expected = 0;  // 0 while the size is not known
};

constexpr const char* watch_key = "korvel-download-watch";

DownloadWatch* watch_of(WebKitDownload* download) {
  return static_cast<DownloadWatch*>(g_object_get_data(G_OBJECT(download), watch_key));
}

// Main thread only. The downloads that are running, for the launcher's
// progress bar.
std::set<DownloadWatch*>& running() {
  static auto* downloads = new std::set<DownloadWatch*>;  // for the life of the process
  return *downloads;
}

// The progress of every running download of known size together, in whole
// percent so the launcher hears of each step once; none when no such
// download runs.
void show_progress() {
  guint64 received = 0, expected = 0;
  for (const DownloadWatch* watch : running()) {
    if (watch->expected == 0) continue;
    received += std::min(watch->received, watch->expected);
    expected += watch->expected;
  }
  if (expected == 0) {
    DesktopNotices::instance().set_progress(std::nullopt);
    return;
  }
  DesktopNotices::instance().set_progress(
      std::floor(100.0 * static_cast<double>(received) / static_cast<double>(expected)) / 100.0);
}

void stop_following(DownloadWatch& watch) {
  running().erase(&watch);
  show_progress();
}

// Main thread. The user's download directory, which may not exist yet.
std::filesystem::path download_directory() {
  if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); dir != nullptr && *dir != '\0')
    return dir;
  return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

void launch_finished(GObject*, GAsyncResult* result, gpointer) noexcept {
  // A file without a handler is not reported any further.
  ErrorSlot error;
  g_app_info_launch_default_for_uri_finish(result, error.out());
}

// Opens `path` (a file or folder) with the desktop's handler for its type.
void open_path(const std::filesystem::path& path, const std::string& activation_token) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  g_object_unref(file);
  GdkAppLaunchContext* context = gdk_display_get_app_launch_context(gdk_display_get_default());
  if (!activation_token.empty())
    g_app_launch_context_setenv(G_APP_LAUNCH_CONTEXT(context), "XDG_ACTIVATION_TOKEN",
                                activation_token.c_str());
  g_app_info_launch_default_for_uri_async(uri, G_APP_LAUNCH_CONTEXT(context), nullptr, launch_finished,
                                          nullptr);
  g_object_unref(context);
  g_free(uri);
}

struct FolderRequest {
  std::filesystem::path path;
  std::string activation_token;
};

void on_show_items(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  std::unique_ptr<FolderRequest> request(static_cast<FolderRequest*>(data));
  ErrorSlot error;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out());
  if (reply != nullptr) {
    g_variant_unref(reply);
    return;
  }
  // No file manager that selects a file: the folder itself is opened.
  try {
    open_path(request->path.parent_path(), request->activation_token);
  } catch (...) {
  }
}

// Shows the file in its folder: selected by the desktop's file manager
// where one offers that (org.freedesktop.FileManager1), else the folder.
void show_in_folder(const std::filesystem::path& path, const std::string& activation_token) {
  ErrorSlot error;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out());
  if (bus == nullptr) {
    open_path(path.parent_path(), activation_token);
    return;
  }
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  g_object_unref(file);
  const char* uris[] = {uri, nullptr};
  g_dbus_connection_call(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", uris, activation_token.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
      5000, nullptr, on_show_items, new FolderRequest{path, activation_token});
  g_free(uri);
  g_object_unref(bus);
}

void notify_saved(const DownloadWatch& watch) {
  DesktopNotices::Notice notice;
  notice.title = _("下载完成");
  notice.body = watch.name;
  notice.category = "transfer.complete";
  notice.actions = {{"default", _("打开")}, {"open", _("打开")}, {"open-folder", _("打开所在文件夹")}};
  DesktopNotices::instance().show(std::move(notice),
                                  [path = watch.path](const std::string& key, const std::string& token) {
                                    if (key == "open-folder")
                                      show_in_folder(path, token);
                                    else
                                      open_path(path, token);
                                  });
}

void notify_failed(const std::string& name, const std::string& reason) {
  DesktopNotices::Notice notice;
  notice.title = _("下载失败");
  notice.body = name + "\n" + reason;
  notice.category = "transfer.error";
  DesktopNotices::instance().show(std::move(notice), {});
}

// A download that failed leaves nothing behind: the empty file reserved for
// it, or what arrived of a transfer cut short, goes.
void remove_unfinished(const DownloadWatch& watch) {
  if (watch.path.empty()) return;
  std::error_code ignored;
  std::filesystem::remove(watch.path, ignored);
}

void fail(DownloadWatch& watch, const std::string& reason) {
  if (std::exchange(watch.ended, true)) return;
  stop_following(watch);
  remove_unfinished(watch);
  notify_failed(watch.name, reason);
}

// What has arrived of the download, and what its server announced (0: not said).
void read_lengths(DownloadWatch& watch, WebKitDownload* download) {
  watch.received = webkit_download_get_received_data_length(download);
  if (WebKitURIResponse* response = webkit_download_get_response(download))
    watch.expected = webkit_uri_response_get_content_length(response);
}

void on_received_data(WebKitDownload* download, guint64, gpointer) noexcept {
  try {
    DownloadWatch* watch = watch_of(download);
    if (watch == nullptr || watch->ended) return;
    read_lengths(*watch, download);
    running().insert(watch);
    show_progress();
  } catch (...) {
  }
}

void on_failed(WebKitDownload* download, GError* error, gpointer) noexcept {
  try {
    DownloadWatch* watch = watch_of(download);
    if (watch == nullptr) return;
    std::string reason = _("文件未保存。");
    if (error != nullptr && error->domain == WEBKIT_DOWNLOAD_ERROR) {
      if (error->code == WEBKIT_DOWNLOAD_ERROR_NETWORK)
        reason = _("网络连接出错，文件未保存。");
      else if (error->code == WEBKIT_DOWNLOAD_ERROR_DESTINATION)
        reason = _("无法写入下载文件夹，文件未保存。");
    }
    fail(*watch, reason);
  } catch (...) {
  }
}

// The engine reports a transfer that the server cut short as finished
// (WebKitGTK 2.50); what arrived is compared with what the server announced.
void on_finished(WebKitDownload* download, gpointer) noexcept {
  try {
    DownloadWatch* watch = watch_of(download);
    if (watch == nullptr || watch->ended) return;
    read_lengths(*watch, download);
    if (watch->expected != 0 && watch->received < watch->expected) {
      // TRANSLATORS: the bytes that arrived and the bytes the server announced.
      char* reason =
          g_strdup_printf(_("连接提前中断，只收到 %s / %s 字节，文件未保存。"),
                          std::to_string(watch->received).c_str(), std::to_string(watch->expected).c_str());
      const std::string text = reason;
      g_free(reason);
      fail(*watch, text);
      return;
    }
    watch->ended = true;
    stop_following(*watch);
    notify_saved(*watch);
  } catch (...) {
  }
}

// Reserves the file on a blocking worker, then hands its path to the engine
// on the main thread. Until then the engine holds the download back. The
// shell, like the App, is made once and never taken down.
Task<void> place_download(AppRef app, std::reference_wrapper<GtkShell> shell,
                          MainRef<WebKitDownload> download, std::filesystem::path directory,
                          std::string suggested) {
  std::expected<std::filesystem::path, std::string> reserved = std::unexpected(std::string("not reserved"));
  auto reserve = [directory, suggested] { return reserve_download_file(directory, suggested); };
  try {
    reserved = co_await app.get().runtime.blocking(reserve);
  } catch (...) {
    // Falls through to cancelling: a download must not wait for ever.
  }
  auto owned = std::make_shared<MainRef<WebKitDownload>>(std::move(download));
  shell.get().main().post([owned, reserved = std::move(reserved), suggested = std::move(suggested)] {
    WebKitDownload* download = owned->get();
    DownloadWatch* watch = watch_of(download);
    if (!reserved) {
      if (watch != nullptr) {
        watch->name = safe_download_name(suggested);
        fail(*watch, _("无法在下载文件夹中创建文件，文件未保存。"));
      }
      webkit_download_cancel(download);
      return;
    }
    if (watch != nullptr) {
      watch->path = *reserved;
      watch->name = reserved->filename().string();
    }
    // The reserved file is the download's own empty placeholder.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, reserved->c_str());
  });
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) noexcept {
  auto& hook = *static_cast<DownloadHook*>(data);
  try {
    MainRef<WebKitDownload> held(hook.shell.main(), WEBKIT_DOWNLOAD(g_object_ref(download)));
    hook.app.runtime.spawn(place_download(hook.app, hook.shell, std::move(held), download_directory(),
                                          suggested != nullptr ? suggested : ""));
  } catch (...) {
    webkit_download_cancel(download);
  }
  return TRUE;
}

void on_download_started(WebKitNetworkSession*, WebKitDownload* download, gpointer data) noexcept {
  auto& hook = *static_cast<DownloadHook*>(data);
  try {
    const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
    if (uri == nullptr || !decide_download(uri)) {
      // Refused without a word: no message, nothing opened elsewhere.
      webkit_download_cancel(download);
      return;
    }
    save_download(download, hook.app, hook.shell);
  } catch (...) {
    webkit_download_cancel(download);
  }
}

}  // namespace

void save_download(WebKitDownload* download, App& app, GtkShell& shell) {
  auto* watch = new DownloadWatch;
  g_object_set_data_full(
      G_OBJECT(download), watch_key, watch, +[](gpointer data) noexcept {
        auto* watch = static_cast<DownloadWatch*>(data);
        if (running().erase(watch) != 0) show_progress();
        delete watch;
      });
  g_signal_connect_data(download, "decide-destination", G_CALLBACK(on_decide_destination),
                        new DownloadHook{app, shell}, free_hook, GConnectFlags{});
  g_signal_connect(download, "received-data", G_CALLBACK(on_received_data), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
}

void save_child_downloads(App& app, GtkShell& shell) {
  shell.set_download_saver([&app, &shell](WebKitDownload* download) { save_download(download, app, shell); });
}

void connect_download_hook(WebKitNetworkSession* session, App& app, GtkShell& shell) {
  g_signal_connect_data(session, "download-started", G_CALLBACK(on_download_started),
                        new DownloadHook{app, shell}, free_hook, GConnectFlags{});
}

}  // namespace korvel::shell
