#include "shell/menu.hpp"

#include <array>
#include <string>

#include "config.hpp"
#include "embedded/shortcuts_ui.hpp"
#include "main/client_settings.hpp"
#include "shell/find_bar.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/i18n.hpp"
#include "shell/icons.hpp"
#include "shell/preferences.hpp"
#include "shell/print.hpp"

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
    {N_("撤销"), "undo", WEBKIT_EDITING_COMMAND_UNDO, "<Control>z"},
    {N_("重做"), "redo", WEBKIT_EDITING_COMMAND_REDO, "<Control><Shift>z"},
    {N_("剪切"), "cut", WEBKIT_EDITING_COMMAND_CUT, "<Control>x"},
    {N_("复制"), "copy", WEBKIT_EDITING_COMMAND_COPY, "<Control>c"},
    {N_("粘贴"), "paste", WEBKIT_EDITING_COMMAND_PASTE, "<Control>v"},
    {N_("全选"), "select-all", WEBKIT_EDITING_COMMAND_SELECT_ALL, "<Control>a"},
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
  char* title_text = g_strdup_printf(_("关于%s"), name.c_str());
  const std::string title = title_text;
  g_free(title_text);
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

// The page a window shows: the main window's ERP page (under the pane), or
// the one page of a separate window.
WebKitWebView* page_of(GtkWindow* window) {
  if (window == nullptr) return nullptr;
  GtkWidget* child = gtk_window_get_child(window);
  if (child != nullptr && GTK_IS_OVERLAY(child)) child = gtk_overlay_get_child(GTK_OVERLAY(child));
  return child != nullptr && WEBKIT_IS_WEB_VIEW(child) ? WEBKIT_WEB_VIEW(child) : nullptr;
}

WebKitWebView* active_page(gpointer application) {
  return page_of(active_window(GTK_APPLICATION(application)));
}

void on_reload(GSimpleAction*, GVariant*, gpointer data) noexcept {
  if (WebKitWebView* page = active_page(data)) webkit_web_view_reload(page);
}

void on_reload_bypass(GSimpleAction*, GVariant*, gpointer data) noexcept {
  if (WebKitWebView* page = active_page(data)) webkit_web_view_reload_bypass_cache(page);
}

// History stays inside the ERP: the navigation policy never lets the page
// leave it, so every entry is an ERP page (or the client's error page).
void on_back(GSimpleAction*, GVariant*, gpointer data) noexcept {
  if (WebKitWebView* page = active_page(data); page != nullptr && webkit_web_view_can_go_back(page))
    webkit_web_view_go_back(page);
}

void on_forward(GSimpleAction*, GVariant*, gpointer data) noexcept {
  if (WebKitWebView* page = active_page(data); page != nullptr && webkit_web_view_can_go_forward(page))
    webkit_web_view_go_forward(page);
}

// The ERP's windows share one zoom level (see bind_page_zoom).
void on_zoom_in(GSimpleAction*, GVariant*, gpointer data) noexcept {
  if (WebKitWebView* page = active_page(data))
    webkit_web_view_set_zoom_level(page, zoom_in(webkit_web_view_get_zoom_level(page)));
}

void on_zoom_out(GSimpleAction*, GVariant*, gpointer data) noexcept {
  if (WebKitWebView* page = active_page(data))
    webkit_web_view_set_zoom_level(page, zoom_out(webkit_web_view_get_zoom_level(page)));
}

void on_zoom_reset(GSimpleAction*, GVariant*, gpointer data) noexcept {
  if (WebKitWebView* page = active_page(data)) webkit_web_view_set_zoom_level(page, 1.0);
}

// Find and print act on the page with the keyboard focus: the ERP page or
// the WhatsApp pane over it.
void on_find(GSimpleAction*, GVariant*, gpointer data) noexcept {
  GtkWindow* window = active_window(GTK_APPLICATION(data));
  if (Ref<WebKitWebView> page = editing_target(window)) open_find_bar(window, page.get());
}

void on_find_next(GSimpleAction*, GVariant*, gpointer data) noexcept {
  GtkWindow* window = active_window(GTK_APPLICATION(data));
  if (Ref<WebKitWebView> page = editing_target(window)) find_again(window, page.get(), false);
}

void on_find_previous(GSimpleAction*, GVariant*, gpointer data) noexcept {
  GtkWindow* window = active_window(GTK_APPLICATION(data));
  if (Ref<WebKitWebView> page = editing_target(window)) find_again(window, page.get(), true);
}

void on_print(GSimpleAction*, GVariant*, gpointer data) noexcept {
  GtkWindow* window = active_window(GTK_APPLICATION(data));
  if (Ref<WebKitWebView> page = editing_target(window)) print_page(page.get(), window);
}

void on_preferences(GSimpleAction*, GVariant*, gpointer data) noexcept {
  try {
    show_preferences(active_window(GTK_APPLICATION(data)));
  } catch (...) {
  }
}

void on_shortcuts(GSimpleAction*, GVariant*, gpointer data) noexcept {
  GtkBuilder* builder = gtk_builder_new();
  gtk_builder_set_translation_domain(builder, text_domain);
  const std::string_view ui = embedded::shortcuts_ui_text();
  if (gtk_builder_add_from_string(builder, ui.data(), static_cast<gssize>(ui.size()), nullptr)) {
    GtkWindow* shortcuts = GTK_WINDOW(gtk_builder_get_object(builder, "shortcuts"));
    gtk_window_set_title(shortcuts, _("键盘快捷键"));
    if (GtkWindow* parent = active_window(GTK_APPLICATION(data)))
      gtk_window_set_transient_for(shortcuts, parent);
    gtk_window_set_application(shortcuts, GTK_APPLICATION(data));
    gtk_window_present(shortcuts);
  }
  g_object_unref(builder);
}

// The mouse's back and forward buttons (8 and 9 under X11 and Wayland).
void on_mouse_button(GtkGestureClick* gesture, int, double, double, gpointer window) noexcept {
  const guint button = gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture));
  WebKitWebView* page = page_of(GTK_WINDOW(window));
  if (page == nullptr) return;
  if (button == 8 && webkit_web_view_can_go_back(page)) {
    webkit_web_view_go_back(page);
  } else if (button == 9 && webkit_web_view_can_go_forward(page)) {
    webkit_web_view_go_forward(page);
  } else {
    return;
  }
  gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
}

void add_action(GtkApplication* application, const char* name, GCallback activate, gpointer data) {
  auto action = Ref<GSimpleAction>::adopt(g_simple_action_new(name, nullptr));
  g_signal_connect(action.get(), "activate", activate, data);
  g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(action.get()));
}

void set_accel(GtkApplication* application, const char* action, const char* accel,
               const char* other = nullptr, const char* third = nullptr) {
  const char* accels[] = {accel, other, third, nullptr};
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
  struct Action {
    const char* name;
    GCallback activate;
  };
  const Action actions[] = {
      {"about", G_CALLBACK(on_about)},
      {"quit", G_CALLBACK(on_quit)},
      {"close-window", G_CALLBACK(on_close_window)},
      {"fullscreen", G_CALLBACK(on_fullscreen)},
      {"minimize", G_CALLBACK(on_minimize)},
      {"reload", G_CALLBACK(on_reload)},
      {"reload-bypass-cache", G_CALLBACK(on_reload_bypass)},
      {"back", G_CALLBACK(on_back)},
      {"forward", G_CALLBACK(on_forward)},
      {"zoom-in", G_CALLBACK(on_zoom_in)},
      {"zoom-out", G_CALLBACK(on_zoom_out)},
      {"zoom-reset", G_CALLBACK(on_zoom_reset)},
      {"find", G_CALLBACK(on_find)},
      {"find-next", G_CALLBACK(on_find_next)},
      {"find-previous", G_CALLBACK(on_find_previous)},
      {"print", G_CALLBACK(on_print)},
      {"preferences", G_CALLBACK(on_preferences)},
      {"shortcuts", G_CALLBACK(on_shortcuts)},
  };
  for (const Action& action : actions) add_action(application, action.name, action.activate, application);
  for (const EditCommand& command : edit_commands)
    add_action(application, command.action, G_CALLBACK(on_edit), const_cast<EditCommand*>(&command));

  // These take the key before the page does, as in a browser.
  set_accel(application, "app.quit", "<Control>q");
  set_accel(application, "app.close-window", "<Control>w");
  set_accel(application, "app.fullscreen", "F11");
  set_accel(application, "app.reload", "F5", "<Control>r");
  set_accel(application, "app.reload-bypass-cache", "<Shift>F5", "<Control><Shift>r");
  set_accel(application, "app.back", "<Alt>Left", "Back");
  set_accel(application, "app.forward", "<Alt>Right", "Forward");
  set_accel(application, "app.zoom-in", "<Control>plus", "<Control>equal", "<Control>KP_Add");
  set_accel(application, "app.zoom-out", "<Control>minus", "<Control>KP_Subtract");
  set_accel(application, "app.zoom-reset", "<Control>0", "<Control>KP_0");
  set_accel(application, "app.find", "<Control>f");
  set_accel(application, "app.find-next", "<Control>g", "F3");
  set_accel(application, "app.find-previous", "<Control><Shift>g", "<Shift>F3");
  set_accel(application, "app.print", "<Control>p");
  set_accel(application, "app.preferences", "<Control>comma");
  set_accel(application, "app.shortcuts", "<Control>question");

  const std::string name(config::product_name);
  char* about_text = g_strdup_printf(_("关于%s"), name.c_str());
  const std::string about = about_text;
  g_free(about_text);
  char* quit_text = g_strdup_printf(_("退出%s"), name.c_str());
  const std::string quit = quit_text;
  g_free(quit_text);
  auto bar = Ref<GMenu>::adopt(g_menu_new());

  auto app_menu = Ref<GMenu>::adopt(g_menu_new());
  append(section_of(app_menu.get()).get(), about.c_str(), "app.about");
  auto app_settings = section_of(app_menu.get());
  append(app_settings.get(), _("首选项"), "app.preferences", "<Control>comma");
  append(app_settings.get(), _("键盘快捷键"), "app.shortcuts", "<Control>question");
  append(section_of(app_menu.get()).get(), quit.c_str(), "app.quit", "<Control>q");
  submenu(bar.get(), name.c_str(), app_menu.get());

  auto file = Ref<GMenu>::adopt(g_menu_new());
  append(section_of(file.get()).get(), _("打印…"), "app.print", "<Control>p");
  append(section_of(file.get()).get(), _("关闭窗口"), "app.close-window", "<Control>w");
  submenu(bar.get(), _("文件"), file.get());

  // The Edit shortcuts are not application shortcuts, which would take the
  // keys before the page sees them; each window hands them on from its web
  // views (track_editing_target). The menu only shows them.
  auto edit = Ref<GMenu>::adopt(g_menu_new());
  auto history = section_of(edit.get());
  auto clipboard = section_of(edit.get());
  for (std::size_t i = 0; i < edit_commands.size(); ++i) {
    const EditCommand& command = edit_commands[i];
    const std::string action = std::string("app.") + command.action;
    append(i < history_commands ? history.get() : clipboard.get(), _(command.label), action.c_str(),
           command.accel);
  }
  append(section_of(edit.get()).get(), _("首选项"), "app.preferences", "<Control>comma");
  submenu(bar.get(), _("编辑"), edit.get());

  auto view = Ref<GMenu>::adopt(g_menu_new());
  auto loading = section_of(view.get());
  append(loading.get(), _("重新载入"), "app.reload", "F5");
  append(loading.get(), _("后退"), "app.back", "<Alt>Left");
  append(loading.get(), _("前进"), "app.forward", "<Alt>Right");
  auto zoom = section_of(view.get());
  append(zoom.get(), _("放大"), "app.zoom-in", "<Control>plus");
  append(zoom.get(), _("缩小"), "app.zoom-out", "<Control>minus");
  append(zoom.get(), _("实际大小"), "app.zoom-reset", "<Control>0");
  auto find = section_of(view.get());
  append(find.get(), _("查找…"), "app.find", "<Control>f");
  append(find.get(), _("查找下一个"), "app.find-next", "<Control>g");
  append(find.get(), _("查找上一个"), "app.find-previous", "<Control><Shift>g");
  append(section_of(view.get()).get(), _("全屏"), "app.fullscreen", "F11");
  submenu(bar.get(), _("视图"), view.get());

  auto window = Ref<GMenu>::adopt(g_menu_new());
  append(window.get(), _("最小化"), "app.minimize");
  submenu(bar.get(), _("窗口"), window.get());

  auto help = Ref<GMenu>::adopt(g_menu_new());
  append(help.get(), _("键盘快捷键"), "app.shortcuts", "<Control>question");
  append(help.get(), about.c_str(), "app.about");
  submenu(bar.get(), _("帮助"), help.get());

  gtk_application_set_menubar(application, G_MENU_MODEL(bar.get()));
}

void connect_page_window(GtkWindow* window, GtkOverlay* overlay) {
  install_find_bar(window, overlay);
  // One gesture per button, so the other buttons' clicks never meet them.
  for (guint button : {8u, 9u}) {
    GtkGesture* gesture = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(gesture), button);
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(gesture), GTK_PHASE_CAPTURE);
    g_signal_connect(gesture, "pressed", G_CALLBACK(on_mouse_button), window);
    gtk_widget_add_controller(GTK_WIDGET(window), GTK_EVENT_CONTROLLER(gesture));
  }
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
