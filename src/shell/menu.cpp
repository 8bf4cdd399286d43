#include "shell/menu.hpp"

#include <array>
#include <string>

#include "config.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/icons.hpp"

namespace korvel::shell {

namespace {

constexpr const char* editing_target_key = "korvel-editing-target";

GtkWindow* active_window(GtkApplication* application) {
  return gtk_application_get_active_window(application);
}

WebKitWebView* enclosing_web_view(GtkWidget* widget) {
  for (; widget != nullptr; widget = gtk_widget_get_parent(widget))
    if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  return nullptr;
}

void free_weak_ref(gpointer data) noexcept {
  auto* ref = static_cast<GWeakRef*>(data);
  g_weak_ref_clear(ref);
  delete ref;
}

void on_focus_changed(GObject* window, GParamSpec*, gpointer) noexcept {
  auto* ref = static_cast<GWeakRef*>(g_object_get_data(window, editing_target_key));
  if (ref == nullptr) return;
  if (WebKitWebView* view = enclosing_web_view(gtk_root_get_focus(GTK_ROOT(window))))
    g_weak_ref_set(ref, view);
}

// The web view the Edit menu acts on: the one holding the focus, else the
// one that held it last. Choosing a menu item moves the focus into the menu
// for a moment, hence the memory.
Ref<WebKitWebView> editing_target(GtkWindow* window) {
  if (window == nullptr) return {};
  if (WebKitWebView* focused = enclosing_web_view(gtk_root_get_focus(GTK_ROOT(window))))
    return Ref<WebKitWebView>::retain(focused);
  auto* ref = static_cast<GWeakRef*>(g_object_get_data(G_OBJECT(window), editing_target_key));
  if (ref == nullptr) return {};
  return Ref<WebKitWebView>::adopt(static_cast<WebKitWebView*>(g_weak_ref_get(ref)));
}

struct EditCommand {
  const char* label;
  const char* action;
  const char* command;
  const char* accel;
};

constexpr std::array<EditCommand, 6> edit_commands = {{
    {"Undo", "undo", WEBKIT_EDITING_COMMAND_UNDO, "<Control>z"},
    {"Redo", "redo", WEBKIT_EDITING_COMMAND_REDO, "<Control><Shift>z"},
    {"Cut", "cut", WEBKIT_EDITING_COMMAND_CUT, "<Control>x"},
    {"Copy", "copy", WEBKIT_EDITING_COMMAND_COPY, "<Control>c"},
    {"Paste", "paste", WEBKIT_EDITING_COMMAND_PASTE, "<Control>v"},
    {"Select All", "select-all", WEBKIT_EDITING_COMMAND_SELECT_ALL, "<Control>a"},
}};
// Undo and Redo come first, in a section of their own.
constexpr std::size_t history_commands = 2;

void on_edit(GSimpleAction*, GVariant*, gpointer data) noexcept {
  auto* command = static_cast<const EditCommand*>(data);
  GtkApplication* application = GTK_APPLICATION(g_application_get_default());
  if (application == nullptr) return;
  if (Ref<WebKitWebView> view = editing_target(active_window(application)))
    webkit_web_view_execute_editing_command(view.get(), command->command);
}

void on_about(GSimpleAction*, GVariant*, gpointer data) noexcept {
  auto* application = static_cast<GtkApplication*>(data);
  const std::string name(config::product_name);
  const std::string version(config::version);
  const std::string description(config::description);
  const std::string icon = icon_name();
  const std::string title = "About " + name;
  gtk_show_about_dialog(active_window(application), "program-name", name.c_str(), "version", version.c_str(),
                        "comments", description.c_str(), "logo-icon-name", icon.c_str(), "title",
                        title.c_str(), nullptr);
}

void on_quit(GSimpleAction*, GVariant*, gpointer data) noexcept { g_application_quit(G_APPLICATION(data)); }

void on_close_window(GSimpleAction*, GVariant*, gpointer data) noexcept {
  if (GtkWindow* window = active_window(static_cast<GtkApplication*>(data))) gtk_window_close(window);
}

void on_fullscreen(GSimpleAction*, GVariant*, gpointer data) noexcept {
  GtkWindow* window = active_window(static_cast<GtkApplication*>(data));
  if (window == nullptr) return;
  if (gtk_window_is_fullscreen(window))
    gtk_window_unfullscreen(window);
  else
    gtk_window_fullscreen(window);
}

void on_minimize(GSimpleAction*, GVariant*, gpointer data) noexcept {
  if (GtkWindow* window = active_window(static_cast<GtkApplication*>(data))) gtk_window_minimize(window);
}

void add_action(GtkApplication* application, const char* name, GCallback activate, gpointer data) {
  auto action = Ref<GSimpleAction>::adopt(g_simple_action_new(name, nullptr));
  g_signal_connect(action.get(), "activate", activate, data);
  g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(action.get()));
}

void set_accel(GtkApplication* application, const char* action, const char* accel) {
  const char* accels[] = {accel, nullptr};
  gtk_application_set_accels_for_action(application, action, accels);
}

// A menu item; `accel` is only shown beside the label.
void append(GMenu* menu, const char* label, const char* action, const char* accel = nullptr) {
  auto item = Ref<GMenuItem>::adopt(g_menu_item_new(label, action));
  if (accel != nullptr) g_menu_item_set_attribute(item.get(), "accel", "s", accel);
  g_menu_append_item(menu, item.get());
}

Ref<GMenu> section_of(GMenu* menu) {
  auto section = Ref<GMenu>::adopt(g_menu_new());
  g_menu_append_section(menu, nullptr, G_MENU_MODEL(section.get()));
  return section;
}

void submenu(GMenu* bar, const char* label, GMenu* menu) {
  g_menu_append_submenu(bar, label, G_MENU_MODEL(menu));
}

}  // namespace

void install_menu_bar(GtkApplication* application) {
  add_action(application, "about", G_CALLBACK(on_about), application);
  add_action(application, "quit", G_CALLBACK(on_quit), application);
  add_action(application, "close-window", G_CALLBACK(on_close_window), application);
  add_action(application, "fullscreen", G_CALLBACK(on_fullscreen), application);
  add_action(application, "minimize", G_CALLBACK(on_minimize), application);
  for (const EditCommand& command : edit_commands)
    add_action(application, command.action, G_CALLBACK(on_edit), const_cast<EditCommand*>(&command));

  set_accel(application, "app.quit", "<Control>q");
  set_accel(application, "app.close-window", "<Control>w");
  set_accel(application, "app.fullscreen", "F11");

  const std::string name(config::product_name);
  auto bar = Ref<GMenu>::adopt(g_menu_new());

  auto app_menu = Ref<GMenu>::adopt(g_menu_new());
  append(section_of(app_menu.get()).get(), ("About " + name).c_str(), "app.about");
  append(section_of(app_menu.get()).get(), ("Quit " + name).c_str(), "app.quit", "<Control>q");
  submenu(bar.get(), name.c_str(), app_menu.get());

  auto file = Ref<GMenu>::adopt(g_menu_new());
  append(file.get(), "Close Window", "app.close-window", "<Control>w");
  submenu(bar.get(), "File", file.get());

  // The Edit shortcuts are not application shortcuts, which would take the
  // keys before the page sees them; each window hands them on from its web
  // views (track_editing_target). The menu only shows them.
  auto edit = Ref<GMenu>::adopt(g_menu_new());
  auto history = section_of(edit.get());
  auto clipboard = section_of(edit.get());
  for (std::size_t i = 0; i < edit_commands.size(); ++i) {
    const EditCommand& command = edit_commands[i];
    const std::string action = std::string("app.") + command.action;
    append(i < history_commands ? history.get() : clipboard.get(), command.label, action.c_str(),
           command.accel);
  }
  submenu(bar.get(), "Edit", edit.get());

  auto view = Ref<GMenu>::adopt(g_menu_new());
  append(view.get(), "Full Screen", "app.fullscreen", "F11");
  submenu(bar.get(), "View", view.get());

  auto window = Ref<GMenu>::adopt(g_menu_new());
  append(window.get(), "Minimize", "app.minimize");
  submenu(bar.get(), "Window", window.get());

  auto help = Ref<GMenu>::adopt(g_menu_new());
  append(help.get(), ("About " + name).c_str(), "app.about");
  submenu(bar.get(), "Help", help.get());

  gtk_application_set_menubar(application, G_MENU_MODEL(bar.get()));
}

void track_editing_target(GtkWindow* window, WebKitWebView* primary) {
  auto* ref = new GWeakRef;
  g_weak_ref_init(ref, primary);
  g_object_set_data_full(G_OBJECT(window), editing_target_key, ref, free_weak_ref);
  g_signal_connect(window, "notify::focus-widget", G_CALLBACK(on_focus_changed), nullptr);

  // The editing shortcuts go to the page first: a web view hands a key on to
  // its window only when neither the page (an editor handling Ctrl+Z itself)
  // nor the engine's own key bindings used it. What is left reaches the Edit
  // menu's commands here; the engine binds no undo or redo keys of its own.
  GtkEventController* shortcuts = gtk_shortcut_controller_new();
  gtk_event_controller_set_propagation_phase(shortcuts, GTK_PHASE_BUBBLE);
  for (const EditCommand& command : edit_commands) {
    const std::string action = std::string("app.") + command.action;
    gtk_shortcut_controller_add_shortcut(GTK_SHORTCUT_CONTROLLER(shortcuts),
                                         gtk_shortcut_new(gtk_shortcut_trigger_parse_string(command.accel),
                                                          gtk_named_action_new(action.c_str())));
  }
  gtk_widget_add_controller(GTK_WIDGET(window), shortcuts);
}

}  // namespace korvel::shell
