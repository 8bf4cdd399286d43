#include "shell/color_scheme.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstring>

#include "shell/gobject_ptr.hpp"

namespace korvel::shell {

namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* settings_interface = "org.freedesktop.portal.Settings";
constexpr const char* appearance = "org.freedesktop.appearance";
constexpr const char* gnome_interface = "org.gnome.desktop.interface";

// GTK's own dark variant of its theme; WebKit takes it for the pages'
// `prefers-color-scheme` too. GTK loads its theme again whenever the setting
// is set, even to the value it has (12-13 ms of the main thread, measured),
// so only a change is set: the first answer, which mostly keeps the light
// theme, comes while the main window's first page is loading.
void use_dark(bool dark) {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return;
  gboolean current = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &current, nullptr);
  if ((current != FALSE) != dark)
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
}

// The portal's value: 0 no preference, 1 prefer dark, 2 prefer light.
void use_portal_value(GVariant* value) {
  while (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    g_variant_unref(value);
    value = inner;
  }
  if (value == nullptr) return;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) use_dark(g_variant_get_uint32(value) == 1);
  g_variant_unref(value);
}

void on_gnome_changed(GSettings* settings, const char*, gpointer) noexcept {
  char* scheme = g_settings_get_string(settings, "color-scheme");
  use_dark(scheme != nullptr && std::strcmp(scheme, "prefer-dark") == 0);
  g_free(scheme);
}

// No portal: GNOME's own setting, where its schema is installed (looking a
// missing schema up by name would end the process).
void follow_gnome() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, gnome_interface, TRUE);
  if (schema == nullptr) return;
  const bool has_key = g_settings_schema_has_key(schema, "color-scheme");
  g_settings_schema_unref(schema);
  if (!has_key) return;
  GSettings* settings = g_settings_new(gnome_interface);  // kept for the life of the process
  g_signal_connect(settings, "changed::color-scheme", G_CALLBACK(on_gnome_changed), nullptr);
  on_gnome_changed(settings, "color-scheme", nullptr);
}

void on_setting_changed(GDBusConnection*, const char*, const char*, const char*, const char*,
                        GVariant* parameters, gpointer) noexcept {
  const char* space = nullptr;
  const char* key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
  if (std::strcmp(space, appearance) == 0 && std::strcmp(key, "color-scheme") == 0)
    use_portal_value(value);
  else if (value != nullptr)
    g_variant_unref(value);
}

void on_read(GObject* source, GAsyncResult* result, gpointer) noexcept {
  auto* bus = G_DBUS_CONNECTION(source);
  ErrorSlot error;
  GVariant* answer = g_dbus_connection_call_finish(bus, result, error.out());
  if (answer == nullptr) {
    // No portal, or one without the appearance settings.
    follow_gnome();
    g_object_unref(bus);
    return;
  }
  GVariant* value = nullptr;
  g_variant_get(answer, "(v)", &value);
  g_variant_unref(answer);
  use_portal_value(value);
  g_dbus_connection_signal_subscribe(bus, portal_name, settings_interface, "SettingChanged", portal_path,
                                     appearance, G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, nullptr,
                                     nullptr);
  g_object_unref(bus);
}

void on_bus(GObject*, GAsyncResult* result, gpointer) noexcept {
  ErrorSlot error;
  GDBusConnection* bus = g_bus_get_finish(result, error.out());
  if (bus == nullptr) {
    follow_gnome();
    return;
  }
  // Read (version 1 of the interface) answers every portal; its value comes
  // wrapped in one more variant, which use_portal_value unwraps.
  g_dbus_connection_call(bus, portal_name, portal_path, settings_interface, "Read",
                         g_variant_new("(ss)", appearance, "color-scheme"), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_read, nullptr);
}

}  // namespace

void follow_desktop_color_scheme() { g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, nullptr); }

}  // namespace korvel::shell
