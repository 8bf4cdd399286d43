#include "shell/download_hook.hpp"

#include <filesystem>
#include <string>

#include "main/downloads.hpp"
#include "main/navigation.hpp"
#include "shell/main_ref.hpp"

namespace korvel::shell {

namespace {

struct DownloadHook {
  App& app;
  GtkShell& shell;
};

void free_hook(gpointer data, GClosure*) noexcept { delete static_cast<DownloadHook*>(data); }

// Main thread. The user's download directory, which may not exist yet.
std::filesystem::path download_directory() {
  if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); dir != nullptr && *dir != '\0')
    return dir;
  return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

// Reserves the file on a blocking worker, then hands its path to the engine
// on the main thread. Until then the engine holds the download back.
Task<void> place_download(App& app, GtkShell& shell, MainRef<WebKitDownload> download,
                          std::filesystem::path directory, std::string suggested) {
  std::expected<std::filesystem::path, std::string> reserved = std::unexpected(std::string("not reserved"));
  auto reserve = [directory = std::move(directory), suggested = std::move(suggested)] {
    return reserve_download_file(directory, suggested);
  };
  try {
    reserved = co_await app.runtime.blocking(reserve);
  } catch (...) {
    // Falls through to cancelling: a download must not wait for ever.
  }
  auto owned = std::make_shared<MainRef<WebKitDownload>>(std::move(download));
  shell.main().post([owned, reserved = std::move(reserved)] {
    WebKitDownload* download = owned->get();
    if (!reserved) {
      webkit_download_cancel(download);
      return;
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
  g_signal_connect_data(download, "decide-destination", G_CALLBACK(on_decide_destination),
                        new DownloadHook{app, shell}, free_hook, GConnectFlags{});
}

void save_child_downloads(App& app, GtkShell& shell) {
  shell.set_download_saver([&app, &shell](WebKitDownload* download) { save_download(download, app, shell); });
}

void connect_download_hook(WebKitNetworkSession* session, App& app, GtkShell& shell) {
  g_signal_connect_data(session, "download-started", G_CALLBACK(on_download_started),
                        new DownloadHook{app, shell}, free_hook, GConnectFlags{});
}

}  // namespace korvel::shell
