#include "shell/quit.hpp"

#include <webkit/webkit.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "shell/gobject_ptr.hpp"

namespace korvel::shell {

namespace {

using Clock = std::chrono::steady_clock;

// How the engine keeps local storage (WebKitGTK 2.50, SQLiteStorageArea):
// the network process writes a page's changes in one database transaction
// that it commits half a second after the transaction's first change, or at
// once when the last page using that storage lets go of it. Nothing tells the
// client when a commit has happened; what it can know is when the network
// process has received every change a page made, and the time since then.
constexpr std::chrono::milliseconds commit_delay{500};
// Beyond the engine's own delay: its timer has fired and its task has run
// before the last round trip below reaches the same queue.
constexpr std::chrono::milliseconds commit_margin{100};
// A page that does not answer (hung, or without storage) holds nothing up
// for longer than this.
constexpr std::chrono::milliseconds page_answer_bound{1000};

// Every web view in the widget tree under `widget`.
void collect_views(GtkWidget* widget, std::vector<WebKitWebView*>& views) {
  if (WEBKIT_IS_WEB_VIEW(widget)) views.push_back(WEBKIT_WEB_VIEW(widget));
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child != nullptr;
       child = gtk_widget_get_next_sibling(child))
    collect_views(child, views);
}

// What the shutdown waits for. Shared with the engine's callbacks, which may
// come after the wait has given up and must then find it still there.
struct Waiting {
  int pending = 0;
};

void answered(std::shared_ptr<Waiting>* waiting) {
  --(*waiting)->pending;
  delete waiting;
}

void on_page_answered(GObject* view, GAsyncResult* result, gpointer data) noexcept {
  // Whatever the page answered, or failed with: its earlier storage changes
  // went ahead of this call on the same connection and have been received.
  ErrorSlot error;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, error.out());
  if (value != nullptr) g_object_unref(value);
  answered(static_cast<std::shared_ptr<Waiting>*>(data));
}

void on_store_answered(GObject* manager, GAsyncResult* result, gpointer data) noexcept {
  ErrorSlot error;
  GList* entries =
      webkit_website_data_manager_fetch_finish(WEBKIT_WEBSITE_DATA_MANAGER(manager), result, error.out());
  g_list_free_full(entries, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
  answered(static_cast<std::shared_ptr<Waiting>*>(data));
}

// Runs the default main context, the engine's replies included, until
// nothing is pending or `deadline` has passed.
void run_until_answered(const std::shared_ptr<Waiting>& waiting, Clock::time_point deadline) {
  while (waiting->pending > 0 && Clock::now() < deadline) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
}

void run_until(Clock::time_point deadline) {
  while (Clock::now() < deadline) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
}

// A storage call through the page's own connection to the network process,
// in a script world of its own so that nothing the page replaced is called.
void ask_page(WebKitWebView* view, const std::shared_ptr<Waiting>& waiting) {
  static constexpr char body[] =
      "if (navigator.storage && navigator.storage.estimate) await navigator.storage.estimate(); return true;";
  ++waiting->pending;
  webkit_web_view_call_async_javascript_function(view, body, -1, nullptr, "korvel-quit", nullptr, nullptr,
                                                 on_page_answered, new std::shared_ptr<Waiting>(waiting));
}

void ask_store(WebKitNetworkSession* session, const std::shared_ptr<Waiting>& waiting) {
  ++waiting->pending;
  webkit_website_data_manager_fetch(webkit_network_session_get_website_data_manager(session),
                                    WEBKIT_WEBSITE_DATA_LOCAL_STORAGE, nullptr, on_store_answered,
                                    new std::shared_ptr<Waiting>(waiting));
}

// Main thread, inside g_application_run once the loop has been told to end.
void on_shutdown(GApplication* application, gpointer) noexcept {
  try {
    const auto deadline = Clock::now() + web_data_wait_bound;

    std::vector<GtkWindow*> windows;
    for (GList* node = gtk_application_get_windows(GTK_APPLICATION(application)); node != nullptr;
         node = node->next)
      windows.push_back(GTK_WINDOW(node->data));
    std::vector<WebKitWebView*> views;
    for (GtkWindow* window : windows) {
      // The user sees the client gone at once.
      gtk_widget_set_visible(GTK_WIDGET(window), FALSE);
      collect_views(GTK_WIDGET(window), views);
    }
    // The stores of the pages stay open until the last step below.
    std::vector<Ref<WebKitNetworkSession>> sessions;
    for (WebKitWebView* view : views) {
      WebKitNetworkSession* session = webkit_web_view_get_network_session(view);
      if (session != nullptr && !webkit_network_session_is_ephemeral(session) &&
          std::ranges::none_of(sessions, [&](const auto& held) { return held.get() == session; }))
        sessions.push_back(Ref<WebKitNetworkSession>::retain(session));
    }
    if (sessions.empty()) return;

    // 1. Every page's changes have reached its store.
    auto pages = std::make_shared<Waiting>();
    for (WebKitWebView* view : views) ask_page(view, pages);
    run_until_answered(pages, std::min(deadline, Clock::now() + page_answer_bound));
    const auto received = Clock::now();

    // 2. The pages close: a store that no page uses any more is written at
    // once. The windows go with them.
    for (GtkWindow* window : windows) gtk_window_destroy(window);

    // 3. Whatever is still open is committed by the engine's own timer.
    run_until(std::min(deadline, received + commit_delay + commit_margin));

    // 4. One round trip through each store's queue, behind the commits.
    auto stores = std::make_shared<Waiting>();
    for (const auto& session : sessions) ask_store(session.get(), stores);
    run_until_answered(stores, deadline);
  } catch (...) {
    // Ending now only risks the last changes; the client ends either way.
  }
}

}  // namespace

void keep_web_data_on_quit(GtkApplication* application) {
  g_signal_connect(application, "shutdown", G_CALLBACK(on_shutdown), nullptr);
}

}  // namespace korvel::shell
