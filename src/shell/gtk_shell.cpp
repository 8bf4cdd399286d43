#include "shell/gtk_shell.hpp"

#include "config.hpp"
#include "shell/gobject_ptr.hpp"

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

}  // namespace

ShellWebView::ShellWebView(GtkShell& shell, std::string label, WebKitWebView* view, CloseAction close)
    : shell_(shell),
      label_(std::move(label)),
      widget_(view),
      close_(close ? std::move(close) : default_close) {
  if (const char* uri = webkit_web_view_get_uri(view); uri != nullptr && *uri != '\0') uri_ = uri;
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

std::expected<void, std::string> ShellWebView::place(Rect, std::vector<Rect>,
                                                     std::shared_ptr<const std::atomic<bool>>) {
  return std::unexpected(std::string("this web view cannot be placed"));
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

void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  std::unique_ptr<Evaluation> evaluation(static_cast<Evaluation*>(data));
  GError* raw_error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &raw_error);
  try {
    if (value == nullptr) {
      std::string message = raw_error != nullptr ? raw_error->message : "the script gave no result";
      if (raw_error != nullptr) g_error_free(raw_error);
      evaluation->done(std::unexpected(std::move(message)));
      return;
    }
    auto owned = Ref<JSCValue>::adopt(value);
    if (evaluation->form == WebView::ResultForm::text) {
      // The string's own characters: a large answer that is JSON text
      // already is neither escaped here nor unescaped by the caller.
      if (!jsc_value_is_string(value)) {
        evaluation->done(std::unexpected(std::string("the script's value is not a string")));
        return;
      }
      GCharPtr chars(jsc_value_to_string(value));
      evaluation->done(std::string(chars ? chars.get() : ""));
      return;
    }
    // Results cross as JSON text; undefined (and what JSON cannot hold) is null.
    GCharPtr json(jsc_value_to_json(value, 0));
    evaluation->done(std::string(json ? json.get() : "null"));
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

GtkShell::GtkShell(MainExecutor& main)
    : main_(main), data_dir_(std::filesystem::path(g_get_user_data_dir()) / std::string(config::app_id)) {}

std::expected<std::shared_ptr<WebView>, std::string> GtkShell::add_child_web_view(ChildWebViewRequest) {
  return std::unexpected(std::string("child web views are not available in this client"));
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
  g_signal_connect_data(view, "notify::uri", G_CALLBACK(on_uri_changed), new Holder(wrapper), free_holder,
                        GConnectFlags{});
  g_signal_connect_data(view, "destroy", G_CALLBACK(on_destroy), new Holder(wrapper), free_holder,
                        GConnectFlags{});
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
