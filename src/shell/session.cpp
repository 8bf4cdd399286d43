#include "shell/session.hpp"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "config.hpp"
#include "foundation/test_proxy.hpp"
#include "main/desktop.hpp"

namespace korvel::shell {

namespace {

// Test builds only. The engine starts a new network process when the one it
// had ends, and gives it each session's settings again, but not the
// certificates allowed per host: the fixture origins would then fail every
// load. The sessions that took the fixtures are kept (weakly), and a watch on
// the client's network processes allows the certificate again in each of
// them once a network process has ended. A production build trusts what the
// system trusts, which a new network process finds by itself.
struct FixtureSessions {
  Ref<GTlsCertificate> certificate;
  std::vector<std::unique_ptr<WeakRef<WebKitNetworkSession>>> sessions;
  std::set<pid_t> network_processes;  // as last seen
  int repeats_left = 0;               // watch periods that allow the certificate again
  bool watching = false;
  bool scanning = false;  // a scan is running on a worker thread
};

FixtureSessions& fixture_sessions() {
  static FixtureSessions* sessions = new FixtureSessions;  // for the life of the process
  return *sessions;
}

void allow_fixture_certificate(WebKitNetworkSession* session, GTlsCertificate* certificate) {
  for (std::string_view host : {config::erp_host, config::whatsapp_host})
    webkit_network_session_allow_tls_certificate_for_host(session, certificate, std::string(host).c_str());
}

// The engine's network processes among this process's children. The command
// name in /proc is cut to 15 characters.
std::set<pid_t> network_processes() {
  std::set<pid_t> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  const pid_t self = getpid();
  while (const dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    FILE* file = std::fopen(path, "re");
    if (file == nullptr) continue;
    char stat[512] = {};
    const size_t read = std::fread(stat, 1, sizeof stat - 1, file);
    std::fclose(file);
    stat[read] = '\0';
    const char* open = std::strchr(stat, '(');
    const char* close = std::strrchr(stat, ')');
    if (open == nullptr || close == nullptr || close < open) continue;
    char state = 0;
    long parent = 0;
    if (std::sscanf(close + 1, " %c %ld", &state, &parent) != 2 || parent != self || state == 'Z') continue;
    if (std::string_view(open + 1, static_cast<size_t>(close - open - 1)).starts_with("WebKitNetworkPr"))
      found.insert(static_cast<pid_t>(pid));
  }
  closedir(proc);
  return found;
}

// Main thread: what a scan found, against what the last one found.
void on_network_processes_scanned(GObject*, GAsyncResult* result, gpointer) noexcept {
  std::unique_ptr<std::set<pid_t>> now(
      static_cast<std::set<pid_t>*>(g_task_propagate_pointer(G_TASK(result), nullptr)));
  FixtureSessions& fixtures = fixture_sessions();
  fixtures.scanning = false;
  if (!now) return;
  try {
    bool ended = false;
    for (pid_t pid : fixtures.network_processes) ended = ended || !now->contains(pid);
    fixtures.network_processes = std::move(*now);
    // The new process takes a session's allowances only once it has that
    // session, which comes when a page of the session reaches it again; an
    // allowance sent before then is lost. It is sent again for a while.
    if (ended) fixtures.repeats_left = 25;
    if (fixtures.repeats_left > 0) {
      --fixtures.repeats_left;
      for (auto& weak : fixtures.sessions)
        if (auto session = weak->get()) allow_fixture_certificate(session.get(), fixtures.certificate.get());
    }
  } catch (...) {
  }
}

// A scan reads a file of every process on the machine, milliseconds of work
// that would hold up the main thread just when the engine's processes start
// and the first page loads. It runs on a worker thread; a tick that finds the
// last scan still running leaves it be.
gboolean watch_network_processes(gpointer) noexcept {
  FixtureSessions& fixtures = fixture_sessions();
  if (fixtures.scanning) return G_SOURCE_CONTINUE;
  fixtures.scanning = true;
  GTask* task = g_task_new(nullptr, nullptr, on_network_processes_scanned, nullptr);
  g_task_run_in_thread(
      task, +[](GTask* task, gpointer, gpointer, GCancellable*) noexcept {
        try {
          g_task_return_pointer(
              task, new std::set<pid_t>(network_processes()),
              +[](gpointer found) noexcept { delete static_cast<std::set<pid_t>*>(found); });
        } catch (...) {
          g_task_return_pointer(task, nullptr, nullptr);
        }
      });
  g_object_unref(task);
  return G_SOURCE_CONTINUE;
}

}  // namespace

std::expected<void, std::string> apply_test_fixtures(WebKitNetworkSession* session) {
  if constexpr (config::test_fixtures) {
    WebKitNetworkProxySettings* proxy =
        webkit_network_proxy_settings_new(test_proxy::address().c_str(), nullptr);
    webkit_network_session_set_proxy_settings(session, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
    webkit_network_proxy_settings_free(proxy);

    ErrorSlot error;
    auto certificate = Ref<GTlsCertificate>::adopt(
        g_tls_certificate_new_from_file(std::string(config::test_cert_file).c_str(), error.out()));
    if (error || !certificate)
      return std::unexpected("cannot read the fixture certificate " + std::string(config::test_cert_file) +
                             ": " + error.message());
    allow_fixture_certificate(session, certificate.get());

    FixtureSessions& fixtures = fixture_sessions();
    fixtures.certificate = std::move(certificate);
    // Sessions that are gone (a closed pane's ephemeral one) are dropped.
    std::erase_if(fixtures.sessions, [](auto& weak) { return !weak->get(); });
    fixtures.sessions.push_back(std::make_unique<WeakRef<WebKitNetworkSession>>(session));
    if (!fixtures.watching) {
      fixtures.watching = true;
      g_timeout_add(200, watch_network_processes, nullptr);
    }
  } else {
    (void)session;
  }
  return {};
}

void enable_spell_checking(WebKitWebContext* context) {
  std::vector<std::string> names;
  for (const char* const* name = g_get_language_names(); *name != nullptr; ++name) names.emplace_back(*name);
  const std::vector<std::string> languages = spell_checking_languages(names);
  std::vector<const char*> list;
  for (const std::string& language : languages) list.push_back(language.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
  webkit_web_context_set_spell_checking_languages(context, list.data());
}

std::expected<Ref<WebKitNetworkSession>, std::string> create_main_session(const std::filesystem::path& data) {
  std::filesystem::path cache = std::filesystem::path(g_get_user_cache_dir()) / std::string(config::app_id);
  auto session = Ref<WebKitNetworkSession>::adopt(webkit_network_session_new(data.c_str(), cache.c_str()));
  if (!session) return std::unexpected("the web engine refused the main data store");
  webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(session.get()),
                                               (data / "cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  if (auto fixtures = apply_test_fixtures(session.get()); !fixtures) return std::unexpected(fixtures.error());
  return session;
}

}  // namespace korvel::shell
