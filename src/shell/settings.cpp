#include "shell/settings.hpp"

#include <glib.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "config.hpp"
#include "foundation/test_proxy.hpp"

namespace korvel::shell {

namespace {

// One write job: the settings as they were when the change was made.
struct Write {
  std::filesystem::path path;
  ClientSettings settings;
  unsigned long generation;
};

// The latest change; a job for an older one has nothing left to write.
std::atomic<unsigned long> latest_generation{0};

void write_job(gpointer data, gpointer) noexcept {
  std::unique_ptr<Write> job(static_cast<Write*>(data));
  if (job->generation != latest_generation.load()) return;
  try {
    // The client keeps no log: a setting that could not be written holds
    // for this run and is gone at the next start.
    (void)write_settings(job->path, job->settings);
  } catch (...) {
  }
}

// One worker thread: jobs run one after another in the order they came.
// Main thread only; null once the writes are finished.
GThreadPool* pool = g_thread_pool_new(write_job, nullptr, 1, FALSE, nullptr);

}  // namespace

SettingsFile& SettingsFile::get() {
  static SettingsFile* file = new SettingsFile;  // for the life of the process
  return *file;
}

SettingsFile::SettingsFile()
    : path_(std::filesystem::path(g_get_user_config_dir()) / std::string(config::app_id) / "settings.json"),
      settings_(read_settings(path_)) {}

void SettingsFile::set_zoom_level(double level) {
  level = clamp_zoom(level);
  if (level == settings_.zoom_level) return;
  settings_.zoom_level = level;
  save();
}

void SettingsFile::set_pane_proxy(PaneProxy proxy) {
  if (proxy == settings_.pane_proxy) return;
  settings_.pane_proxy = std::move(proxy);
  save();
}

void SettingsFile::save() {
  auto* job = new Write{path_, settings_, ++latest_generation};
  if (pool == nullptr || !g_thread_pool_push(pool, job, nullptr)) delete job;
}

void SettingsFile::finish_writes() {
  if (pool != nullptr) g_thread_pool_free(std::exchange(pool, nullptr), FALSE, TRUE);
}

void apply_pane_proxy(WebKitNetworkSession* session) {
  const PaneProxy& proxy = SettingsFile::get().current().pane_proxy;
  switch (proxy.mode) {
    case PaneProxyMode::none:
      webkit_network_session_set_proxy_settings(session, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
      return;
    case PaneProxyMode::custom: {
      WebKitNetworkProxySettings* custom = webkit_network_proxy_settings_new(proxy.address.c_str(), nullptr);
      webkit_network_session_set_proxy_settings(session, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, custom);
      webkit_network_proxy_settings_free(custom);
      return;
    }
    case PaneProxyMode::system:
      break;
  }
  if constexpr (config::test_fixtures) {
    // A test build's stand-in for the desktop's proxy settings is the
    // loopback proxy every session of it uses.
    WebKitNetworkProxySettings* fixture =
        webkit_network_proxy_settings_new(test_proxy::address().c_str(), nullptr);
    webkit_network_session_set_proxy_settings(session, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, fixture);
    webkit_network_proxy_settings_free(fixture);
  } else {
    webkit_network_session_set_proxy_settings(session, WEBKIT_NETWORK_PROXY_MODE_DEFAULT, nullptr);
  }
}

}  // namespace korvel::shell
