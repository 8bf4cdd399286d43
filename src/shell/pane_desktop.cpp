#include "shell/pane_desktop.hpp"

#include "main/desktop.hpp"
#include "shell/desktop_notices.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/i18n.hpp"

namespace korvel::shell {

namespace {

PresentWorkspace& presenter() {
  static PresentWorkspace* present = new PresentWorkspace;  // for the life of the process
  return *present;
}

constexpr const char* handle_key = "korvel-desktop-notice";

// The page closed its notification (or the engine did, with the page): it
// leaves the desktop too.
void on_notification_closed(WebKitNotification* notification, gpointer) noexcept {
  try {
    const auto handle =
        reinterpret_cast<unsigned long>(g_object_get_data(G_OBJECT(notification), handle_key));
    if (handle != 0) DesktopNotices::instance().withdraw(handle);
  } catch (...) {
  }
}

// The engine's own notifications would carry the engine's name and no
// product icon; the client shows them itself.
gboolean on_show_notification(WebKitWebView*, WebKitNotification* notification, gpointer) noexcept {
  try {
    DesktopNotices::Notice notice;
    const char* title = webkit_notification_get_title(notification);
    const char* body = webkit_notification_get_body(notification);
    notice.title = title != nullptr ? title : "";
    notice.body = body != nullptr ? body : "";
    notice.category = "im.received";
    // TRANSLATORS: the button of a WhatsApp notification that opens the chat.
    notice.actions.push_back({"default", _("查看")});
    auto held = Ref<WebKitNotification>::retain(notification);
    const unsigned long handle = DesktopNotices::instance().show(
        std::move(notice), [held](const std::string&, const std::string& token) {
          if (presenter()) presenter()(token);
          // WhatsApp's own click handler opens the chat.
          webkit_notification_clicked(held.get());
        });
    g_object_set_data(G_OBJECT(notification), handle_key, reinterpret_cast<gpointer>(handle));
    g_signal_connect(notification, "closed", G_CALLBACK(on_notification_closed), nullptr);
  } catch (...) {
  }
  return TRUE;
}

void on_title_changed(WebKitWebView* view, GParamSpec*, gpointer) noexcept {
  try {
    const char* title = webkit_web_view_get_title(view);
    DesktopNotices::instance().set_unread(unread_count(title != nullptr ? title : ""));
  } catch (...) {
  }
}

// A pane that goes takes its unread count with it.
void on_pane_destroyed(GtkWidget*, gpointer) noexcept {
  try {
    DesktopNotices::instance().set_unread(0);
  } catch (...) {
  }
}

}  // namespace

void set_workspace_presenter(PresentWorkspace present) { presenter() = std::move(present); }

void connect_pane_desktop(WebKitWebView* pane) {
  g_signal_connect(pane, "show-notification", G_CALLBACK(on_show_notification), nullptr);
  g_signal_connect(pane, "notify::title", G_CALLBACK(on_title_changed), nullptr);
  g_signal_connect(pane, "destroy", G_CALLBACK(on_pane_destroyed), nullptr);
}

}  // namespace korvel::shell
