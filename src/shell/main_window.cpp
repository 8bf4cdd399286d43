#include "shell/main_window.hpp"

#include <webkit/webkit.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

#include <span>
#include <string_view>

#include "bridge/bridge.hpp"
#include "bridge/calls_in_flight.hpp"
#include "client/commands.hpp"
#include "config.hpp"
#include "embedded/download_links_js.hpp"
#include "foundation/page_contract.hpp"
#include "main/navigation_policy.hpp"
#include "main/reload_pacing.hpp"
#include "shell/downloads.hpp"
#include "shell/error_page.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/icons.hpp"
#include "shell/menu.hpp"
#include "shell/navigation_policy.hpp"
#include "shell/navigation_policy_requests.hpp"
#include "shell/pane_desktop.hpp"
#include "shell/print.hpp"
#include "shell/session.hpp"
#include "shell/settings.hpp"
#include "url/url.hpp"
#include "whatsapp_browser/browser_pane.hpp"

namespace korvel::shell {

namespace {

// What the hooks of the main web view work with. It lives as long as the
// view, whose finalization frees it after the handlers are gone.
struct MainHooks {
  App& app;
  GtkShell& shell;
  GtkApplication* application;
  GtkWindow* window;
  std::shared_ptr<CallsInFlight> calls_in_flight;
  ReloadPacing reload_pacing;  // main thread only
};

// The ERP pages of the main window and of its separate windows share one
// profile for the permissions the user grants.
constexpr std::string_view main_permission_key = "main";

void answer_permission_requests(GtkShell& shell, WebKitWebView* view) {
  shell.permissions().connect(view, std::string(main_permission_key), std::string(config::product_name));
}

// A separate plain window for an ERP page that the main page asked to open.
// Its web view shares the main view's data store, so the ERP session carries
// over, but nothing else: a view the engine creates for the request itself
// would share the main view's content manager, and with it the page bridge's
// "korvel" handler, which every page in that view could then post to as if it
// were the main window (the message names no sender). This view has a
// content manager of its own, with no handler and no page bridge.
void open_separate_window(MainHooks& hooks, WebKitWebView* opener, WebKitURIRequest* request) {
  auto manager = Ref<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "network-session", webkit_web_view_get_network_session(opener),
      "user-content-manager", manager.get(), "settings", webkit_web_view_get_settings(opener), nullptr));
  GtkWidget* window = gtk_window_new();
  gtk_window_set_application(GTK_WINDOW(window), hooks.application);
  gtk_window_set_icon_name(GTK_WINDOW(window), icon_name().c_str());
  GtkWidget* overlay = gtk_overlay_new();
  gtk_overlay_set_child(GTK_OVERLAY(overlay), GTK_WIDGET(view));
  gtk_window_set_child(GTK_WINDOW(window), overlay);
  connect_page_window(GTK_WINDOW(window), GTK_OVERLAY(overlay));
  // The ERP's pages share one zoom level, whichever window changes it.
  g_object_bind_property(opener, "zoom-level", view, "zoom-level",
                         GBindingFlags(G_BINDING_BIDIRECTIONAL | G_BINDING_SYNC_CREATE));
  handle_page_print(view);
  // The page's title, once it has one.
  g_object_bind_property(view, "title", window, "title", G_BINDING_DEFAULT);
  track_editing_target(GTK_WINDOW(window), view);
  refuse_http_authentication(view);
  answer_permission_requests(hooks.shell, view);
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView* view, gpointer) noexcept {
                     if (GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(view)))
                       gtk_window_destroy(GTK_WINDOW(root));
                   }),
                   nullptr);
  // The requested window features reach only a view the engine creates, so
  // the window takes the main window's size.
  gtk_window_set_default_size(GTK_WINDOW(window), gtk_widget_get_width(GTK_WIDGET(hooks.window)),
                              gtk_widget_get_height(GTK_WIDGET(hooks.window)));
  // The request as the page made it: method and form data included.
  webkit_web_view_load_request(view, request);
  gtk_window_present(GTK_WINDOW(window));
}

// A request for a new window, decided by the navigation policy: an ERP page
// opens in a separate window, anything else has been handed out.
void new_window(MainHooks& hooks, WebKitWebView* opener, WebKitNavigationAction* action) {
  if (decide_new_window(hooks.app.launcher, request_uri(action)) == NewWindowDecision::open_separate_window)
    open_separate_window(hooks, opener, webkit_navigation_action_get_request(action));
}

// window.open: the engine's own window is always refused (see above).
GtkWidget* on_create(WebKitWebView* opener, WebKitNavigationAction* action, gpointer data) noexcept {
  try {
    new_window(*static_cast<MainHooks*>(data), opener, action);
  } catch (...) {
  }
  return nullptr;
}

// The engine's questions to the main view, answered by the navigation policy
// (main/navigation_policy.hpp): a navigation goes through the client's
// navigation hook, which adds the pane's release; links and forms with a
// target are decided here once, and the engine never opens a window of its
// own (see open_separate_window); a response is shown or downloaded (and the
// download hook then judges the download).
// A server redirect comes to the navigation hook too, with its target's user
// name and password already taken out by the engine; the web process module
// (web_process/navigation_policy_requests.cpp) stops such a redirect after
// this hook.
gboolean on_decide_policy(WebKitWebView* web_view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) noexcept {
  auto& hooks = *static_cast<MainHooks*>(data);
  bool decided = false;
  try {
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        bool allow = navigation_hook(hooks.app, request_uri(navigation_action(decision)));
        decided = true;
        return decide(decision, allow);
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
        WebKitNavigationAction* action = navigation_action(decision);
        decided = true;
        webkit_policy_decision_ignore(decision);
        new_window(hooks, web_view, action);
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        switch (decide_response(webkit_response_policy_decision_is_mime_type_supported(response))) {
          case ResponseDecision::download:
            decided = true;
            webkit_policy_decision_download(decision);
            return TRUE;
          case ResponseDecision::engine_rule:
            return FALSE;
        }
        break;
      }
    }
  } catch (...) {
  }
  // A hook that could not decide keeps the window where it is.
  if (!decided) webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Main thread. Loads the page of a view whose web process ended again (in
// a new process, which the engine starts for the load); later, the view may
// be gone by then.
void load_again(WebKitWebView* view) {
  const char* shown = webkit_web_view_get_uri(view);
  const std::string address =
      address_after_termination(shown != nullptr ? std::optional<std::string_view>(shown) : std::nullopt);
  webkit_web_view_load_uri(view, address.c_str());
}

gboolean load_again_later(gpointer data) noexcept {
  auto* weak = static_cast<GWeakRef*>(data);
  if (auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(weak))) {
    try {
      load_again(view);
    } catch (...) {
    }
    g_object_unref(view);
  }
  return G_SOURCE_REMOVE;
}

void free_weak_ref(gpointer data) noexcept {
  auto* weak = static_cast<GWeakRef*>(data);
  g_weak_ref_clear(weak);
  delete weak;
}

// The main view's web process ended: it crashed, the system killed it, or it
// went over the engine's memory limit. The page and everything it was doing
// are gone, so the calls it was waiting for are answered now, and the ERP
// page it showed is loaded again. A page that keeps bringing its process
// down is loaded less and less often.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason,
                               gpointer data) noexcept {
  auto& hooks = *static_cast<MainHooks*>(data);
  try {
    if (hooks.calls_in_flight) hooks.calls_in_flight->answer_all(page_gone_message);
    // A view on its way out has no page to bring back.
    if (gtk_widget_in_destruction(GTK_WIDGET(view))) return;
    const auto wait = hooks.reload_pacing.after_termination(ReloadPacing::Clock::now());
    if (wait.count() == 0) {
      load_again(view);
      return;
    }
    auto* weak = new GWeakRef;
    g_weak_ref_init(weak, view);
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(wait.count()), load_again_later, weak,
                       free_weak_ref);
  } catch (...) {
  }
}

// The close button ends the client. The window only disappears here: the
// application's shutdown closes its pages and keeps their web data.
gboolean on_main_window_close_request(GtkWindow* window, gpointer application) noexcept {
  gtk_widget_set_visible(GTK_WIDGET(window), FALSE);
  g_application_quit(G_APPLICATION(application));
  return TRUE;
}

void on_main_window_destroyed(GtkWidget*, gpointer application) noexcept {
  // Closing the main window ends the client, even while a separate window
  // it opened is still there.
  g_application_quit(G_APPLICATION(application));
}

// The main window and its view on their way to an idle source.
struct WindowAndView {
  WindowAndView(GtkWindow* window, WebKitWebView* view) : window(window), view(view) {}
  WeakRef<GtkWindow> window;
  WeakRef<WebKitWebView> view;
};

using WeakWindow = WeakRef<GtkWindow>;

void free_weak_window(gpointer data) noexcept { delete static_cast<WeakWindow*>(data); }

// Main thread. The sizes are the page's: the window is measured with the view
// at its initial size, which gives the room the menu bar takes, and the view
// then keeps only its minimum.
void show_main_window(GtkWindow* window, WebKitWebView* view) {
  gtk_widget_set_size_request(GTK_WIDGET(view), main_view_width, main_view_height);
  gtk_widget_realize(GTK_WIDGET(window));
  int min_width = 0, min_height = 0, unused = 0;
  gtk_widget_measure(GTK_WIDGET(window), GTK_ORIENTATION_HORIZONTAL, -1, &min_width, &unused, nullptr,
                     nullptr);
  gtk_widget_measure(GTK_WIDGET(window), GTK_ORIENTATION_VERTICAL, min_width, &min_height, &unused, nullptr,
                     nullptr);
  gtk_window_set_default_size(window, min_width, min_height);
  gtk_widget_set_size_request(GTK_WIDGET(view), main_view_min_width, main_view_min_height);
  gtk_window_present(window);
  gtk_widget_grab_focus(GTK_WIDGET(view));
}

// Main thread. Nothing else runs between the load's start and the idle
// source but the main loop's pending work, the engine's among it.
void show_when_idle(GtkWindow* window, WebKitWebView* view) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      +[](gpointer data) noexcept -> gboolean {
        auto* both = static_cast<WindowAndView*>(data);
        auto window = both->window.get();
        auto view = both->view.get();
        if (window && view) show_main_window(window.get(), view.get());
        return G_SOURCE_REMOVE;
      },
      new WindowAndView(window, view),
      +[](gpointer data) noexcept { delete static_cast<WindowAndView*>(data); });
}

// How long the main window waits for its first page before it takes what
// comes after it anyway (a server that keeps the load open).
constexpr guint first_load_wait_ms = 2000;
constexpr const char* finished_key = "korvel-main-window-finished";

// Main thread. What the main window takes once its first page is there, or
// has failed to come: its icon, which GTK decodes at every size the icon
// comes in when it is set (sixteen to 1024 pixels and the scalable one), and
// the spell-checking dictionaries, which the engine loads synchronously
// (about 12 and 30 ms of the main thread, measured), which the engine's
// processes need while they start and the first page loads. Nothing can be
// typed before the page is there, and the icon shows only in window lists
// (the desktop entry names it for launchers and docks).
void finish_main_window(GtkWindow* window) {
  if (g_object_get_data(G_OBJECT(window), finished_key) != nullptr) return;
  g_object_set_data(G_OBJECT(window), finished_key, GINT_TO_POINTER(1));
  // The window's own icon first: a window that still went by the default
  // icon would decode it a second time.
  gtk_window_set_icon_name(window, icon_name().c_str());
  gtk_window_set_default_icon_name(icon_name().c_str());
  // The engine hands the setting to every web process, the running ones too.
  enable_spell_checking(webkit_web_context_get_default());
}

gboolean finish_main_window_later(gpointer data) noexcept {
  if (auto window = static_cast<WeakWindow*>(data)->get()) {
    try {
      finish_main_window(window.get());
    } catch (...) {
    }
  }
  return G_SOURCE_REMOVE;
}

// The first load's end (a page or the error page) lets the window finish
// from an idle source, after the page's own work of its load event.
void on_first_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) noexcept {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto window = static_cast<WeakWindow*>(data)->get();
  // Disconnecting frees `data`.
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_first_load_changed), data);
  if (!window) return;
  try {
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, finish_main_window_later, new WeakWindow(window.get()),
                    free_weak_window);
  } catch (...) {
    // Without the idle source the two-second timeout still finishes it.
  }
}

void finish_after_first_load(GtkWindow* window, WebKitWebView* view) {
  g_signal_connect_data(
      view, "load-changed", G_CALLBACK(on_first_load_changed), new WeakWindow(window),
      +[](gpointer data, GClosure*) noexcept { free_weak_window(data); }, GConnectFlags(0));
  g_timeout_add_full(G_PRIORITY_DEFAULT, first_load_wait_ms, finish_main_window_later, new WeakWindow(window),
                     free_weak_window);
}

std::string_view download_links_script() { return embedded::download_links_js_text(); }

// A click on one of the pane's notifications brings the window to the
// front, on the workspace (where the pane is).
void present_workspace_on_notice_click(GtkWindow* window, WebKitWebView* view) {
  auto weak_window = std::make_shared<WeakRef<GtkWindow>>(window);
  auto weak_view = std::make_shared<WeakRef<WebKitWebView>>(view);
  set_workspace_presenter([weak_window, weak_view](const std::string& activation_token) {
    if (auto main = weak_view->get()) {
      const char* shown = webkit_web_view_get_uri(main.get());
      if (!on_workspace(shown != nullptr ? shown : ""))
        webkit_web_view_load_uri(main.get(),
                                 (std::string(config::erp_origin) + std::string(workspace_path)).c_str());
    }
    if (auto shown = weak_window->get()) {
      if (!activation_token.empty()) {
        gtk_window_set_startup_id(shown.get(), activation_token.c_str());
        gtk_window_present(shown.get());
        return;
      }
#ifdef GDK_WINDOWING_X11
      // A service that hands over no token: on X11 the click is the user's
      // latest action, and the window takes the focus at the server's time
      // (GTK would use the time of the last event in the client, which the
      // server refuses when another window got the focus since).
      GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(shown.get()));
      if (surface != nullptr && GDK_IS_X11_SURFACE(surface)) {
        gtk_window_present_with_time(shown.get(), gdk_x11_get_server_time(surface));
        return;
      }
#endif
      gtk_window_present(shown.get());
    }
  });
}

}  // namespace

std::expected<void, std::string> create_main_window(GtkApplication* application, App& app, GtkShell& shell,
                                                    InvokeHandler invoke) {
  const std::string start_text = std::string(config::erp_origin) + "/";
  auto start = url::parse(start_text);
  if (!start)
    return std::unexpected("the start address " + start_text +
                           " does not parse: " + std::string(url::describe(start.error())));

  // The data store first: making it starts the engine's network process,
  // which the first page waits for, and the process then starts while the
  // engine sets up its web context (about 15 ms of the main thread).
  auto data_dir = shell.app_data_dir();
  if (!data_dir) return std::unexpected(data_dir.error());
  auto session = create_main_session(*data_dir);
  if (!session) return std::unexpected(session.error());
  // Before the first view, so that every web process of the client runs it.
  if (auto guard = install_request_guard(webkit_web_context_get_default()); !guard)
    return std::unexpected(guard.error());

  // One key for the life of the process: every load of the main view gets it
  // through the initialization script, and nothing else ever sees it.
  auto key = PageKey::create();
  if (!key) return std::unexpected("no page key: " + key.error());

  auto manager = Ref<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  const std::string script_text = initialization_script(key->text());
  WebKitUserScript* script =
      webkit_user_script_new(script_text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager.get(), script);
  webkit_user_script_unref(script);
  // Keeps download links to other sites from turning into navigations that
  // would leave for the desktop's browser (see the script).
  WebKitUserScript* download_links = webkit_user_script_new(
      std::string(download_links_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager.get(), download_links);
  webkit_user_script_unref(download_links);

  auto settings = Ref<WebKitSettings>::adopt(webkit_settings_new());
  auto view = Ref<WebKitWebView>::retain(WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session->get(), "user-content-manager",
                   manager.get(), "settings", settings.get(), nullptr)));
  if (!view) return std::unexpected("the web engine refused the main web view");

  auto registered = shell.add_web_view(std::string(contract::main_view_label), view.get());
  if (!registered) return std::unexpected(registered.error());
  auto calls_in_flight =
      connect_page_calls(manager.get(), app, shell, *registered, std::move(*key), std::move(invoke));
  if (!calls_in_flight) return std::unexpected("the web engine refused the page bridge's message handler");

  GtkWidget* window = gtk_application_window_new(application);
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), TRUE);
  gtk_window_set_title(GTK_WINDOW(window), std::string(config::product_name).c_str());
  // The icon comes after the first load (see finish_after_first_load).

  // The pane of the WhatsApp workspace goes over the main view as an overlay.
  GtkWidget* overlay = gtk_overlay_new();
  gtk_overlay_set_child(GTK_OVERLAY(overlay), GTK_WIDGET(view.get()));
  gtk_window_set_child(GTK_WINDOW(window), overlay);
  connect_page_window(GTK_WINDOW(window), GTK_OVERLAY(overlay));

  // The zoom level the user chose last time; every change is kept.
  webkit_web_view_set_zoom_level(view.get(), SettingsFile::get().current().zoom_level);
  g_signal_connect(
      view.get(), "notify::zoom-level", G_CALLBACK(+[](GObject* view, GParamSpec*, gpointer) noexcept {
        try {
          SettingsFile::get().set_zoom_level(webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(view)));
        } catch (...) {
        }
      }),
      nullptr);
  handle_page_print(view.get());

  auto* hooks = new MainHooks{app, shell, application, GTK_WINDOW(window), std::move(calls_in_flight), {}};
  g_object_set_data_full(
      G_OBJECT(view.get()), "korvel-main-hooks", hooks,
      +[](gpointer data) noexcept { delete static_cast<MainHooks*>(data); });
  g_signal_connect(view.get(), "decide-policy", G_CALLBACK(on_decide_policy), hooks);
  g_signal_connect(view.get(), "create", G_CALLBACK(on_create), hooks);
  g_signal_connect(view.get(), "web-process-terminated", G_CALLBACK(on_web_process_terminated), hooks);
  refuse_http_authentication(view.get());
  // A top-level page that cannot be loaded shows the client's own page. It
  // is not the workspace, so the pane goes as on any other page: left in
  // place it would cover the page and its retry link.
  show_error_pages(view.get(), [&app] { whatsapp_browser::release_pane(app); });
  connect_download_hook(session->get(), app, shell);
  save_child_downloads(app, shell);
  answer_permission_requests(shell, view.get());
  track_editing_target(GTK_WINDOW(window), view.get());
  present_workspace_on_notice_click(GTK_WINDOW(window), view.get());
  g_signal_connect(window, "close-request", G_CALLBACK(on_main_window_close_request), application);
  g_signal_connect(window, "destroy", G_CALLBACK(on_main_window_destroyed), application);

  // The load starts before the window is realized, measured and shown, so
  // the web and network processes start while the renderer is set up. The
  // window comes from an idle source: the engine hands a process it has just
  // launched its first messages from the main loop, and they go out first.
  webkit_web_view_load_uri(view.get(), start->href().c_str());
  show_when_idle(GTK_WINDOW(window), view.get());
  finish_after_first_load(GTK_WINDOW(window), view.get());
  return {};
}

}  // namespace korvel::shell
