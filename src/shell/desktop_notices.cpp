#include "shell/desktop_notices.hpp"

#include "config.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/icons.hpp"

namespace korvel::shell {

namespace {

constexpr const char* service = "org.freedesktop.Notifications";
constexpr const char* service_path = "/org/freedesktop/Notifications";
constexpr const char* launcher_interface = "com.canonical.Unity.LauncherEntry";

constexpr const char* launcher_xml =
    "<node><interface name='com.canonical.Unity.LauncherEntry'>"
    "<method name='Query'><arg type='s' name='app_uri' direction='out'/>"
    "<arg type='a{sv}' name='properties' direction='out'/></method>"
    "<signal name='Update'><arg type='s' name='app_uri'/><arg type='a{sv}' name='properties'/></signal>"
    "</interface></node>";

// The desktop entry the launcher shows the client by.
std::string app_uri() { return "application://" + std::string(config::app_id) + ".desktop"; }

}  // namespace

DesktopNotices& DesktopNotices::instance() {
  static DesktopNotices* notices = new DesktopNotices;  // for the life of the process
  return *notices;
}

DesktopNotices::DesktopNotices() {
  ErrorSlot error;
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out());
  if (bus_ == nullptr) return;
  // Only the service's owner is heard: another client of the bus cannot
  // pick an action for the user.
  g_dbus_connection_signal_subscribe(bus_, service, service, nullptr, service_path, nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
  // Asked once: whether bodies are read as markup, so a file name is shown
  // as it is. A service that does not answer soon gets plain text.
  ErrorSlot ignored;
  if (GVariant* caps = g_dbus_connection_call_sync(bus_, service, service_path, service, "GetCapabilities",
                                                   nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE,
                                                   1000, nullptr, ignored.out())) {
    GVariantIter* iter = nullptr;
    const char* cap = nullptr;
    g_variant_get(caps, "(as)", &iter);
    while (g_variant_iter_loop(iter, "&s", &cap))
      body_markup_ = body_markup_ || g_strcmp0(cap, "body-markup") == 0;
    g_variant_iter_free(iter);
    g_variant_unref(caps);
  }
  // The launcher entry's object, for docks that ask for the state when
  // they start; its path is the one libunity derives from the entry.
  launcher_path_ = "/com/canonical/unity/launcherentry/" + std::to_string(g_str_hash(app_uri().c_str()));
  if (GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(launcher_xml, nullptr)) {
    static const GDBusInterfaceVTable vtable = {on_query, nullptr, nullptr, {}};
    ErrorSlot unregistered;
    g_dbus_connection_register_object(bus_, launcher_path_.c_str(), info->interfaces[0], &vtable, this,
                                      nullptr, unregistered.out());
    g_dbus_node_info_unref(info);
  }
}

unsigned long DesktopNotices::show(Notice notice, Picked picked) {
  const unsigned long handle = next_handle_++;
  if (bus_ == nullptr) return handle;
  shown_.emplace(handle, Shown{std::nullopt, std::move(picked), {}});

  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  for (const Action& action : notice.actions) {
    g_variant_builder_add(&actions, "s", action.key.c_str());
    g_variant_builder_add(&actions, "s", action.label.c_str());
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                        g_variant_new_string(std::string(config::app_id).c_str()));
  if (!notice.category.empty())
    g_variant_builder_add(&hints, "{sv}", "category", g_variant_new_string(notice.category.c_str()));
  std::string body = notice.body;
  if (body_markup_) {
    char* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
    body = escaped;
    g_free(escaped);
  }
  const std::string product(config::product_name);
  g_dbus_connection_call(bus_, service, service_path, service, "Notify",
                         g_variant_new("(susssasa{sv}i)", product.c_str(), guint32{0}, icon_name().c_str(),
                                       notice.title.c_str(), body.c_str(), &actions, &hints, gint32{-1}),
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_notified,
                         reinterpret_cast<gpointer>(handle));
  return handle;
}

void DesktopNotices::on_notified(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  ErrorSlot error;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out());
  DesktopNotices& self = instance();
  const auto handle = reinterpret_cast<unsigned long>(data);
  auto found = self.shown_.find(handle);
  if (reply == nullptr) {
    // No service: the notice is not shown, and nothing waits for it.
    if (found != self.shown_.end()) self.shown_.erase(found);
    return;
  }
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  if (found == self.shown_.end()) {
    // Withdrawn before the service answered.
    self.close_on_service(id);
    return;
  }
  found->second.id = id;
}

DesktopNotices::Shown* DesktopNotices::find(guint32 id, unsigned long* handle) {
  for (auto& [key, shown] : shown_) {
    if (shown.id == id) {
      if (handle != nullptr) *handle = key;
      return &shown;
    }
  }
  return nullptr;
}

void DesktopNotices::close_on_service(guint32 id) {
  if (bus_ == nullptr) return;
  g_dbus_connection_call(bus_, service, service_path, service, "CloseNotification", g_variant_new("(u)", id),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

void DesktopNotices::withdraw(unsigned long handle) {
  auto found = shown_.find(handle);
  if (found == shown_.end()) return;
  const std::optional<guint32> id = found->second.id;
  shown_.erase(found);
  if (id) close_on_service(*id);
}

void DesktopNotices::on_signal(GDBusConnection*, const char*, const char*, const char*, const char* signal,
                               GVariant* parameters, gpointer data) noexcept {
  auto& self = *static_cast<DesktopNotices*>(data);
  try {
    guint32 id = 0;
    unsigned long handle = 0;
    if (g_strcmp0(signal, "ActivationToken") == 0 &&
        g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
      const char* token = nullptr;
      g_variant_get(parameters, "(u&s)", &id, &token);
      if (Shown* shown = self.find(id)) shown->activation_token = token;
    } else if (g_strcmp0(signal, "ActionInvoked") == 0 &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
      const char* key = nullptr;
      g_variant_get(parameters, "(u&s)", &id, &key);
      if (Shown* shown = self.find(id, &handle)) {
        // Taken out first: the action may show or withdraw notices itself.
        Shown picked = std::move(*shown);
        self.shown_.erase(handle);
        if (picked.picked) picked.picked(key, picked.activation_token);
      }
    } else if (g_strcmp0(signal, "NotificationClosed") == 0 &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
      guint32 reason = 0;
      g_variant_get(parameters, "(uu)", &id, &reason);
      if (self.find(id, &handle) != nullptr) self.shown_.erase(handle);
    }
  } catch (...) {
  }
}

GVariant* DesktopNotices::launcher_properties() const {
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(unread_));
  g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(unread_ > 0));
  g_variant_builder_add(&properties, "{sv}", "progress", g_variant_new_double(progress_.value_or(0)));
  g_variant_builder_add(&properties, "{sv}", "progress-visible",
                        g_variant_new_boolean(progress_.has_value()));
  return g_variant_builder_end(&properties);
}

void DesktopNotices::on_query(GDBusConnection*, const char*, const char*, const char*, const char* method,
                              GVariant*, GDBusMethodInvocation* invocation, gpointer data) noexcept {
  auto& self = *static_cast<DesktopNotices*>(data);
  if (g_strcmp0(method, "Query") != 0) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                               "no such method");
    return;
  }
  g_dbus_method_invocation_return_value(
      invocation, g_variant_new("(s@a{sv})", app_uri().c_str(), self.launcher_properties()));
}

void DesktopNotices::update_launcher() {
  if (bus_ == nullptr) return;
  g_dbus_connection_emit_signal(bus_, nullptr, launcher_path_.c_str(), launcher_interface, "Update",
                                g_variant_new("(s@a{sv})", app_uri().c_str(), launcher_properties()),
                                nullptr);
}

void DesktopNotices::set_unread(unsigned count) {
  if (count == unread_) return;
  unread_ = count;
  update_launcher();
}

void DesktopNotices::set_progress(std::optional<double> fraction) {
  if (fraction) fraction = std::clamp(*fraction, 0.0, 1.0);
  if (fraction == progress_) return;
  progress_ = fraction;
  update_launcher();
}

}  // namespace korvel::shell
