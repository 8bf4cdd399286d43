// The baseline of the start-up benchmark: the least a GTK 4 application needs
// to show one WebKitWebView with an ERP page. Its network session is set up as
// the client's test build sets up its own (a persistent data store with SQLite
// cookies, the loopback proxy and the fixture certificate allowed for the
// fixture hosts), so the comparison leaves out only what the client adds.
//
// It also gives the page the raw form of a page call: the script message
// handler "bare" answers every message at once with the string "null" (what a
// command without a result answers), and "bare_reject" rejects every message
// at once with a fixed message, as the engine carries a command's refusal.
// "bare_worker" rejects the same way, but through the hops any client that
// runs its commands off the main thread pays: the message text goes to one
// worker thread, which posts the answer back to the main thread as an idle
// source. That is the floor of the client's own call path.
//
//   bench_bare_window [URL]      (default: the ERP start page)
//
// With BENCH_BARE_PANE_URL set, a second web view in the same network session
// lies over the first at the WhatsApp pane's place on the ERP workspace page
// (960 x 720 at 240, 72) and shows that URL: the baseline of the pane's
// memory. BENCH_BARE_URL, when set, replaces the first view's URL (the
// benchmarks start programs without arguments).
//
// It prints nothing; the pages themselves report when they have loaded.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr const char* application_id = "bench.bare.window";
constexpr const char* data_name = "bench-bare-window";
// The size of the client's main web view.
constexpr int view_width = 1320;
constexpr int view_height = 860;
// Where the ERP workspace page asks for the pane.
constexpr int pane_x = 240;
constexpr int pane_y = 72;
constexpr int pane_width = 960;
constexpr int pane_height = 720;
constexpr const char* refusal =
    "invalid args `action` for command `whatsapp_view`: command whatsapp_view missing required key action";

class Worker;

struct Options {
  std::string url = BENCH_ERP_ORIGIN "/";
  std::string pane_url;  // empty: no second view
  Worker* worker = nullptr;
};

// Main thread. The answer is given before the handler returns: there is no
// work behind it, so this is the engine's own round trip.
gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer) noexcept {
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(message), "null");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

gboolean on_reject_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply* reply,
                           gpointer) noexcept {
  webkit_script_message_reply_return_error_message(reply, refusal);
  return TRUE;
}

// One page message on its way through the worker thread.
struct WorkerCall {
  WebKitScriptMessageReply* reply;
  std::string text;
  std::string answer;
};

// Main thread: the answer back in the main loop.
gboolean answer_worker_call(gpointer data) noexcept {
  auto* call = static_cast<WorkerCall*>(data);
  webkit_script_message_reply_return_error_message(call->reply, call->answer.c_str());
  return G_SOURCE_REMOVE;
}

void free_worker_call(gpointer data) noexcept {
  auto* call = static_cast<WorkerCall*>(data);
  webkit_script_message_reply_unref(call->reply);
  delete call;
}

// One thread that waits for calls and posts each answer to the main thread.
// The idle source has the default priority, as the client's main-thread
// executor gives its work, so the two paths differ only in what runs on them.
class Worker {
 public:
  Worker() : thread_([this] { run(); }) {}
  ~Worker() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
    for (WorkerCall* call : calls_) free_worker_call(call);
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Main thread.
  void post(std::unique_ptr<WorkerCall> call) {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(call.release());
    }
    wake_.notify_one();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [this] { return stopping_ || !calls_.empty(); });
      if (stopping_) return;
      WorkerCall* call = calls_.front();
      calls_.pop_front();
      lock.unlock();
      call->answer = refusal;
      g_idle_add_full(G_PRIORITY_DEFAULT, answer_worker_call, call, free_worker_call);
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<WorkerCall*> calls_;
  bool stopping_ = false;
  std::thread thread_;
};

// Main thread. The message text is read here, since the engine's values
// belong to the main thread, and handed to the worker with the reply.
gboolean on_worker_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) noexcept {
  gchar* text = jsc_value_to_string(message);
  try {
    auto call = std::make_unique<WorkerCall>(WorkerCall{webkit_script_message_reply_ref(reply), text, {}});
    static_cast<Worker*>(data)->post(std::move(call));
  } catch (...) {
    webkit_script_message_reply_return_error_message(reply, "the baseline could not take the call");
  }
  g_free(text);
  return TRUE;
}

// The fixture origins are reached through the loopback proxy on their default
// port, and their certificate is accepted for those hosts alone.
bool apply_fixture_setup(WebKitNetworkSession* session) {
  WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(BENCH_PROXY, nullptr);
  webkit_network_session_set_proxy_settings(session, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
  webkit_network_proxy_settings_free(proxy);

  GError* error = nullptr;
  GTlsCertificate* certificate = g_tls_certificate_new_from_file(BENCH_CERT_FILE, &error);
  if (certificate == nullptr) {
    std::fprintf(stderr, "cannot read the fixture certificate %s: %s\n", BENCH_CERT_FILE,
                 error != nullptr ? error->message : "unknown error");
    if (error != nullptr) g_error_free(error);
    return false;
  }
  for (const char* host : {BENCH_ERP_HOST, BENCH_WHATSAPP_HOST})
    webkit_network_session_allow_tls_certificate_for_host(session, certificate, host);
  g_object_unref(certificate);
  return true;
}

WebKitNetworkSession* create_session() {
  gchar* data = g_build_filename(g_get_user_data_dir(), data_name, nullptr);
  gchar* cache = g_build_filename(g_get_user_cache_dir(), data_name, nullptr);
  gchar* cookies = g_build_filename(data, "cookies.sqlite", nullptr);
  WebKitNetworkSession* session = webkit_network_session_new(data, cache);
  webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(session), cookies,
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  g_free(cookies);
  g_free(cache);
  g_free(data);
  if (!apply_fixture_setup(session)) {
    g_object_unref(session);
    return nullptr;
  }
  return session;
}

void on_activate(GtkApplication* application, gpointer data) noexcept {
  auto& options = *static_cast<Options*>(data);
  WebKitNetworkSession* session = create_session();
  if (session == nullptr) {
    g_application_quit(G_APPLICATION(application));
    return;
  }
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "bare", nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "bare_reject", nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "bare_worker", nullptr);
  g_signal_connect(manager, "script-message-with-reply-received::bare", G_CALLBACK(on_message), nullptr);
  g_signal_connect(manager, "script-message-with-reply-received::bare_reject", G_CALLBACK(on_reject_message),
                   nullptr);
  g_signal_connect(manager, "script-message-with-reply-received::bare_worker", G_CALLBACK(on_worker_message),
                   options.worker);
  WebKitSettings* settings = webkit_settings_new();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session,
                                            "user-content-manager", manager, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(manager);

  GtkWidget* window = gtk_application_window_new(application);
  gtk_window_set_title(GTK_WINDOW(window), "bare window");
  gtk_window_set_default_size(GTK_WINDOW(window), view_width, view_height);
  if (options.pane_url.empty()) {
    gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
  } else {
    // The second view shares the first one's session and nothing else; a
    // plain overlay places it.
    GtkWidget* overlay = gtk_overlay_new();
    gtk_overlay_set_child(GTK_OVERLAY(overlay), GTK_WIDGET(view));
    WebKitUserContentManager* pane_manager = webkit_user_content_manager_new();
    WebKitSettings* pane_settings = webkit_settings_new();
    auto* pane =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session, "user-content-manager",
                                     pane_manager, "settings", pane_settings, nullptr));
    g_object_unref(pane_settings);
    g_object_unref(pane_manager);
    gtk_widget_set_size_request(GTK_WIDGET(pane), pane_width, pane_height);
    gtk_widget_set_halign(GTK_WIDGET(pane), GTK_ALIGN_START);
    gtk_widget_set_valign(GTK_WIDGET(pane), GTK_ALIGN_START);
    gtk_widget_set_margin_start(GTK_WIDGET(pane), pane_x);
    gtk_widget_set_margin_top(GTK_WIDGET(pane), pane_y);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), GTK_WIDGET(pane));
    gtk_window_set_child(GTK_WINDOW(window), overlay);
    webkit_web_view_load_uri(pane, options.pane_url.c_str());
  }
  g_object_unref(session);
  webkit_web_view_load_uri(view, options.url.c_str());
  gtk_window_present(GTK_WINDOW(window));
}

}  // namespace

int main(int argc, char** argv) {
  Worker worker;
  Options options;
  options.worker = &worker;
  if (const char* url = g_getenv("BENCH_BARE_URL"); url != nullptr && *url != '\0') options.url = url;
  if (argc > 1) options.url = argv[1];
  if (const char* url = g_getenv("BENCH_BARE_PANE_URL")) options.pane_url = url;
  GtkApplication* application = gtk_application_new(application_id, G_APPLICATION_NON_UNIQUE);
  g_signal_connect(application, "activate", G_CALLBACK(on_activate), &options);
  int status = g_application_run(G_APPLICATION(application), 1, argv);
  g_object_unref(application);
  return status;
}
