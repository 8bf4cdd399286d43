#include "shell/gtk_shell.hpp"

#include <glib/gstdio.h>

#include <cctype>

#include "config.hpp"
#include "main/navigation_policy.hpp"
#include "shell/child_view.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/media_view.hpp"
#include "shell/navigation_policy.hpp"
#include "shell/pane_desktop.hpp"
#include "shell/session.hpp"
#include "shell/settings.hpp"

namespace korvel::shell {

namespace {

constexpr std::string_view loop_ended = "the shell's event loop has ended";

// Signal data that keeps the wrapper alive as long as the widget's handlers
// can run, freed by GLib when the handler goes.
using Holder = std::shared_ptr<ShellWebView>;

void free_holder(gpointer data, GClosure*) noexcept { delete static_cast<Holder*>(data); }

void on_uri_changed(GObject*, GParamSpec*, gpointer data) noexcept {
  try {
    (*static_cast<Holder*>(data))->uri_changed();
  } catch (...) {
  }
}

void on_destroy(GtkWidget*, gpointer data) noexcept {
  try {
    (*static_cast<Holder*>(data))->widget_gone();
  } catch (...) {
  }
}

// Main thread. Takes the view out of wherever it was placed.
void default_close(GtkWidget* view) {
  if (child_view_remove(view)) return;  // a child view goes with its clip view
  GtkWidget* parent = gtk_widget_get_parent(view);
  if (parent != nullptr && GTK_IS_OVERLAY(parent) && gtk_overlay_get_child(GTK_OVERLAY(parent)) != view) {
    gtk_overlay_remove_overlay(GTK_OVERLAY(parent), view);
    return;
  }
  if (GtkRoot* root = gtk_widget_get_root(view); root != nullptr && GTK_IS_WINDOW(root)) {
    gtk_window_destroy(GTK_WINDOW(root));
    return;
  }
  if (parent != nullptr) gtk_widget_unparent(view);
}

// Main thread. Follows the widget's URL and its end for the wrapper.
void track(const std::shared_ptr<ShellWebView>& wrapper, WebKitWebView* view) {
  g_signal_connect_data(view, "notify::uri", G_CALLBACK(on_uri_changed), new Holder(wrapper), free_holder,
                        GConnectFlags{});
  g_signal_connect_data(view, "destroy", G_CALLBACK(on_destroy), new Holder(wrapper), free_holder,
                        GConnectFlags{});
}

}  // namespace

ShellWebView::ShellWebView(GtkShell& shell, std::string label, WebKitWebView* view, CloseAction close)
    : shell_(shell),
      label_(std::move(label)),
      widget_(view),
      close_(close ? std::move(close) : default_close) {
  if (const char* uri = webkit_web_view_get_uri(view); uri != nullptr && *uri != '\0') uri_ = uri;
}

ShellWebView::ShellWebView(GtkShell& shell, std::string label, Pending)
    : shell_(shell), label_(std::move(label)), widget_(nullptr), close_(default_close), placeable_(true) {}

void ShellWebView::attach(WebKitWebView* view) {
  widget_ = view;
  track(shared_from_this(), view);
  uri_changed();
}

bool ShellWebView::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::optional<std::string> ShellWebView::current_url() const {
  std::lock_guard lock(mutex_);
  if (closed_) return std::nullopt;
  return uri_;
}

void ShellWebView::uri_changed() {
  const char* uri = widget_ != nullptr ? webkit_web_view_get_uri(widget_) : nullptr;
  std::lock_guard lock(mutex_);
  if (uri != nullptr && *uri != '\0')
    uri_ = uri;
  else
    uri_.reset();
}

void ShellWebView::widget_gone() {
  widget_ = nullptr;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    uri_.reset();
  }
  shell_.forget(*this);
}

std::expected<void, std::string> ShellWebView::hide() {
  auto self = shared_from_this();
  if (!shell_.main().post([self] {
        if (self->widget_ != nullptr) gtk_widget_set_visible(GTK_WIDGET(self->widget_), FALSE);
      }))
    return std::unexpected(std::string(loop_ended));
  return {};
}

std::expected<void, std::string> ShellWebView::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  // Forgotten at once, so a lookup right after the close no longer finds it
  // even though the widget goes only when the main thread gets to it.
  shell_.forget(*this);
  auto self = shared_from_this();
  if (!shell_.main().post([self] {
        if (WebKitWebView* view = std::exchange(self->widget_, nullptr)) self->close_(GTK_WIDGET(view));
      }))
    return std::unexpected(std::string(loop_ended));
  return {};
}

std::expected<void, std::string> ShellWebView::reload() {
  auto self = shared_from_this();
  if (!shell_.main().post([self] {
        if (self->widget_ != nullptr) webkit_web_view_reload(self->widget_);
      }))
    return std::unexpected(std::string(loop_ended));
  return {};
}

std::expected<void, std::string> ShellWebView::place(Rect frame, std::vector<Rect> covers,
                                                     std::shared_ptr<const std::atomic<bool>> visible) {
  // Only child views lie over a main view; the main view fills its window.
  if (!placeable_) return std::unexpected("the web view " + label_ + " cannot be placed");
  auto self = shared_from_this();
  if (!shell_.main().post([self, frame, covers = std::move(covers), visible = std::move(visible)]() mutable {
        if (self->widget_ == nullptr) return;
        child_view_place(self->widget_, frame, std::move(covers));
        // Read here, at the moment of placement, not when it was asked for.
        gtk_widget_set_visible(GTK_WIDGET(self->widget_), visible != nullptr && visible->load());
      }))
    return std::unexpected(std::string(loop_ended));
  return {};
}

std::expected<void, std::string> ShellWebView::focus_if_window_active() {
  auto self = shared_from_this();
  if (!shell_.main().post([self] {
        if (self->widget_ == nullptr) return;
        GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(self->widget_));
        if (root != nullptr && GTK_IS_WINDOW(root) && gtk_window_is_active(GTK_WINDOW(root)))
          gtk_widget_grab_focus(GTK_WIDGET(self->widget_));
      }))
    return std::unexpected(std::string(loop_ended));
  return {};
}

namespace {

struct Evaluation {
  WebView::ResultForm form;
  std::function<void(WebView::ScriptResult)> done;
};

// Hands a finished evaluation's value (or its error) to the caller in the
// form it asked for, and frees the value and the error.
void deliver(Evaluation& evaluation, JSCValue* value, GError* raw_error) {
  if (value == nullptr) {
    std::string message = raw_error != nullptr ? raw_error->message : "the script gave no result";
    if (raw_error != nullptr) g_error_free(raw_error);
    evaluation.done(std::unexpected(std::move(message)));
    return;
  }
  auto owned = Ref<JSCValue>::adopt(value);
  if (evaluation.form == WebView::ResultForm::text) {
    // The string's own characters: a large answer that is JSON text
    // already is neither escaped here nor unescaped by the caller.
    if (!jsc_value_is_string(value)) {
      evaluation.done(std::unexpected(std::string("the script's value is not a string")));
      return;
    }
    // With its length: a NUL is one of the string's characters, and the
    // text must not end there (the caller then judges all of it).
    std::unique_ptr<GBytes, decltype(&g_bytes_unref)> bytes(jsc_value_to_string_as_bytes(value),
                                                            g_bytes_unref);
    gsize size = 0;
    const auto* chars = bytes ? static_cast<const char*>(g_bytes_get_data(bytes.get(), &size)) : nullptr;
    // With room for 64 bytes past the end: a JSON parser that reads ahead of
    // the text (simdjson) then takes a large answer without copying it.
    std::string text;
    if (chars != nullptr) {
      text.reserve(size + 64);
      text.append(chars, size);
    }
    evaluation.done(std::move(text));
    return;
  }
  // Results cross as JSON text; undefined (and what JSON cannot hold) is null.
  GCharPtr json(jsc_value_to_json(value, 0));
  evaluation.done(std::string(json ? json.get() : "null"));
}

void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  std::unique_ptr<Evaluation> evaluation(static_cast<Evaluation*>(data));
  GError* raw_error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &raw_error);
  try {
    deliver(*evaluation, value, raw_error);
  } catch (...) {
  }
}

void on_called(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  std::unique_ptr<Evaluation> evaluation(static_cast<Evaluation*>(data));
  GError* raw_error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &raw_error);
  try {
    deliver(*evaluation, value, raw_error);
  } catch (...) {
  }
}

}  // namespace

void ShellWebView::evaluate(std::string script, ResultForm form, std::function<void(ScriptResult)> done) {
  auto self = shared_from_this();
  auto run = [self, script = std::move(script), form, done]() mutable {
    if (self->widget_ == nullptr) {
      done(std::unexpected(std::string("the web view is gone")));
      return;
    }
    webkit_web_view_evaluate_javascript(self->widget_, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, on_evaluated,
                                        new Evaluation{form, std::move(done)});
  };
  if (!shell_.main().post(std::move(run))) {
    // The event loop has ended: nothing runs on the main thread any more.
    done(std::unexpected(std::string(loop_ended)));
  }
}

void ShellWebView::call(std::string body, Arguments arguments, ResultForm form,
                        std::function<void(ScriptResult)> done) {
  // Strings cross into the page as GVariant strings, which hold UTF-8 without
  // NUL characters; anything else would be cut short or dropped by GLib.
  for (const auto& [name, value] : arguments) {
    if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr) ||
        !g_utf8_validate(value.data(), static_cast<gssize>(value.size()), nullptr)) {
      done(std::unexpected("the argument " + name + " is not UTF-8 text"));
      return;
    }
  }
  auto self = shared_from_this();
  auto run = [self, body = std::move(body), arguments = std::move(arguments), form, done]() mutable {
    if (self->widget_ == nullptr) {
      done(std::unexpected(std::string("the web view is gone")));
      return;
    }
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    for (const auto& [name, value] : arguments)
      g_variant_builder_add(&builder, "{sv}", name.c_str(), g_variant_new_string(value.c_str()));
    // The floating dictionary is taken over by the call.
    webkit_web_view_call_async_javascript_function(
        self->widget_, body.data(), static_cast<gssize>(body.size()), g_variant_builder_end(&builder),
        nullptr, nullptr, nullptr, on_called, new Evaluation{form, std::move(done)});
  };
  if (!shell_.main().post(std::move(run))) done(std::unexpected(std::string(loop_ended)));
}

GtkShell::GtkShell(MainExecutor& main)
    : main_(main), data_dir_(std::filesystem::path(g_get_user_data_dir()) / std::string(config::app_id)) {}

namespace {

// A data store identifier names folders, so only the shape it is meant to
// have is taken: a lower-case UUID, never a path.
bool is_store_identifier(std::string_view id) {
  if (id.size() != 36) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

// What the handlers of a child view call. It lives as long as the view,
// whose finalization frees it after the handlers are gone.
struct ChildHooks {
  std::function<bool(std::string_view)> allow_navigation;
  std::function<void(std::string_view)> new_window;
  std::function<void(ChildWebViewRequest::LoadEvent, std::string_view)> page_load;
  std::function<void()> page_gone;
  std::function<bool(std::string_view)> allow_download;
  GtkShell::DownloadSaver save_download;

  void report_new_window(WebKitNavigationAction* action) const {
    if (!new_window) return;
    new_window(request_uri(action));
  }
};

// Every navigation of every frame goes through the view's filters as the
// navigation policy applies them (decide_child_navigation); a refused one is
// ignored, never handed to anything else. Requests for a new window open
// nothing.
gboolean on_child_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer data) noexcept {
  const auto& hooks = *static_cast<const ChildHooks*>(data);
  bool decided = false;
  try {
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        const bool allow = decide_child_navigation(hooks.allow_navigation, hooks.allow_download,
                                                   request_uri(navigation_action(decision)));
        decided = true;
        return decide(decision, allow);
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
        decided = true;
        webkit_policy_decision_ignore(decision);
        hooks.report_new_window(navigation_action(decision));
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        return FALSE;  // the engine's own rule
    }
  } catch (...) {
  }
  // A filter that could not decide keeps the frame where it is: a decision
  // left open would be taken as "use" when it is freed.
  if (!decided) webkit_policy_decision_ignore(decision);
  return TRUE;
}

// window.open: the engine would make a related view, which shares this
// view's content manager and session; nothing is opened.
GtkWidget* on_child_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) noexcept {
  try {
    static_cast<const ChildHooks*>(data)->report_new_window(action);
  } catch (...) {
  }
  return nullptr;
}

void on_child_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) noexcept {
  const auto& hooks = *static_cast<const ChildHooks*>(data);
  if (!hooks.page_load) return;
  try {
    const char* uri = webkit_web_view_get_uri(view);
    if (event == WEBKIT_LOAD_STARTED)
      hooks.page_load(ChildWebViewRequest::LoadEvent::started, uri != nullptr ? uri : "");
    else if (event == WEBKIT_LOAD_FINISHED)
      hooks.page_load(ChildWebViewRequest::LoadEvent::finished, uri != nullptr ? uri : "");
  } catch (...) {
  }
}

void on_child_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                     gpointer data) noexcept {
  const auto& hooks = *static_cast<const ChildHooks*>(data);
  if (!hooks.page_gone) return;
  try {
    hooks.page_gone();
  } catch (...) {
  }
}

constexpr const char* child_hooks_key = "korvel-child-hooks";

// A store serves every view of its profile, so the view a download started
// in decides about it, by its download filter as the navigation policy
// applies it (decide_child_download). One it cannot name, a view without a
// saver, and a URL the filter refuses are cancelled without a word: nothing
// is saved and nothing is handed elsewhere.
void on_child_download(WebKitNetworkSession*, WebKitDownload* download, gpointer) noexcept {
  try {
    WebKitWebView* view = webkit_download_get_web_view(download);
    const auto* hooks =
        view != nullptr ? static_cast<const ChildHooks*>(g_object_get_data(G_OBJECT(view), child_hooks_key))
                        : nullptr;
    const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
    if (hooks != nullptr && hooks->save_download && uri != nullptr &&
        decide_child_download(hooks->allow_download, uri)) {
      hooks->save_download(download);
      return;
    }
  } catch (...) {
  }
  webkit_download_cancel(download);
}

}  // namespace

std::expected<std::shared_ptr<WebView>, std::string> GtkShell::add_child_web_view(
    ChildWebViewRequest request) {
  if (request.data_store && !is_store_identifier(*request.data_store))
    return std::unexpected("the data store identifier " + *request.data_store + " is not a lower-case UUID");
  auto view = std::make_shared<ShellWebView>(*this, request.label, ShellWebView::Pending{});
  std::shared_ptr<ShellWebView> parent;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [label, known] : views_)
      if (known == request.parent) parent = known;
    if (parent == nullptr)
      return std::unexpected("the parent of " + request.label + " is not a known web view");
    if (!views_.try_emplace(request.label, view).second)
      return std::unexpected("a web view labelled " + request.label + " already exists");
  }
  // Everything asked of the view from now on is posted after this, and the
  // main thread runs posted work in order, so it finds the widget made.
  auto create = [this, view, parent, request = std::move(request)]() mutable {
    create_child(view, parent, request);
  };
  if (!main_.post(std::move(create))) {
    forget(*view);
    return std::unexpected(std::string(loop_ended));
  }
  return view;
}

void GtkShell::create_child(const std::shared_ptr<ShellWebView>& view,
                            const std::shared_ptr<ShellWebView>& parent, ChildWebViewRequest& request) {
  if (view->closed()) return;
  // A child goes over the main view of the parent's window, which the
  // window holds in an overlay; without one there is nowhere to put it.
  GtkWidget* parent_widget = parent->widget() != nullptr ? GTK_WIDGET(parent->widget()) : nullptr;
  GtkWidget* holder = parent_widget != nullptr ? gtk_widget_get_parent(parent_widget) : nullptr;
  auto session = child_session(request.data_store);
  // The pane's proxy as the user's settings name it now (a pane's store
  // lives on, so each new pane sets it again).
  if (session) apply_pane_proxy(session->get());
  if (holder == nullptr || !GTK_IS_OVERLAY(holder) ||
      gtk_overlay_get_child(GTK_OVERLAY(holder)) != parent_widget || !session) {
    // The client keeps no log of its own: the view is forgotten, and what is
    // asked of it from now on answers that it is gone.
    view->widget_gone();
    return;
  }

  // A content manager of its own with nothing in it: no message handler and
  // no script, so nothing in the child can reach the command table.
  auto manager = Ref<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  auto settings = Ref<WebKitSettings>::adopt(webkit_settings_new());
  Ref<WebKitWebsitePolicies> policies;
  if (request.media) {
    enable_media(settings.get());
    policies = media_website_policies();
  }
  if (request.user_agent) webkit_settings_set_user_agent(settings.get(), request.user_agent->c_str());
  WebKitWebView* widget = child_view_new(session->get(), manager.get(), settings.get(), policies.get());

  auto* hooks = new ChildHooks{std::move(request.allow_navigation), std::move(request.new_window),
                               std::move(request.page_load),        std::move(request.page_gone),
                               std::move(request.allow_download),   download_saver_};
  g_object_set_data_full(
      G_OBJECT(widget), child_hooks_key, hooks,
      +[](gpointer data) noexcept { delete static_cast<ChildHooks*>(data); });
  g_signal_connect(widget, "decide-policy", G_CALLBACK(on_child_decide_policy), hooks);
  g_signal_connect(widget, "create", G_CALLBACK(on_child_create), hooks);
  g_signal_connect(widget, "load-changed", G_CALLBACK(on_child_load_changed), hooks);
  g_signal_connect(widget, "web-process-terminated", G_CALLBACK(on_child_web_process_terminated), hooks);
  std::string permission_key = request.permission_key ? std::move(*request.permission_key)
                               : request.data_store   ? *request.data_store
                                                      : "ephemeral " + std::to_string(++ephemeral_views_);
  permissions_->connect(widget, std::move(permission_key), std::move(request.site_name));

  connect_pane_desktop(widget);

  // The view's clip view takes the floating reference, and the overlay owns
  // the clip view from here.
  child_view_add_to(widget, GTK_OVERLAY(holder), request.frame);
  view->attach(widget);
  if (!request.url.empty()) webkit_web_view_load_uri(widget, request.url.c_str());
}

std::expected<Ref<WebKitNetworkSession>, std::string> GtkShell::child_session(
    const std::optional<std::string>& id) {
  if (id) {
    if (auto known = stores_.find(*id); known != stores_.end()) return known->second;
  }
  Ref<WebKitNetworkSession> session;
  if (!id) {
    session = Ref<WebKitNetworkSession>::adopt(webkit_network_session_new_ephemeral());
  } else {
    const std::filesystem::path data = data_dir_ / *id;
    const std::filesystem::path cache =
        std::filesystem::path(g_get_user_cache_dir()) / std::string(config::app_id) / *id;
    if (g_mkdir_with_parents(data.c_str(), 0700) != 0 || g_mkdir_with_parents(cache.c_str(), 0700) != 0)
      return std::unexpected("cannot make the folders of the data store " + *id);
    session = Ref<WebKitNetworkSession>::adopt(webkit_network_session_new(data.c_str(), cache.c_str()));
    if (session)
      webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(session.get()),
                                                   (data / "cookies.sqlite").c_str(),
                                                   WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  if (!session) return std::unexpected(std::string("the web engine refused a data store"));
  if (auto fixtures = apply_test_fixtures(session.get()); !fixtures) return std::unexpected(fixtures.error());
  g_signal_connect(session.get(), "download-started", G_CALLBACK(on_child_download), nullptr);
  if (id) stores_.emplace(*id, session);
  return session;
}

std::shared_ptr<WebView> GtkShell::find_web_view(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = views_.find(label);
  if (it == views_.end()) return nullptr;
  return it->second;
}

std::expected<std::shared_ptr<ShellWebView>, std::string> GtkShell::add_web_view(
    std::string label, WebKitWebView* view, ShellWebView::CloseAction close) {
  auto wrapper = std::make_shared<ShellWebView>(*this, label, view, std::move(close));
  {
    std::lock_guard lock(mutex_);
    if (!views_.try_emplace(label, wrapper).second)
      return std::unexpected("a web view labelled " + label + " already exists");
  }
  track(wrapper, view);
  return wrapper;
}

void GtkShell::forget(const ShellWebView& view) {
  std::lock_guard lock(mutex_);
  auto it = views_.find(view.label());
  if (it != views_.end() && it->second.get() == &view) views_.erase(it);
}

namespace {

void launch_finished(GObject*, GAsyncResult* result, gpointer) noexcept {
  // A URL without a handler, or a handler that fails to start, is not
  // reported to anyone; the error is only freed.
  ErrorSlot error;
  g_app_info_launch_default_for_uri_finish(result, error.out());
}

}  // namespace

void GioLauncher::launch(const std::string& url) {
  main_.post([url] {
    g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, launch_finished, nullptr);
  });
}

}  // namespace korvel::shell
