#include "shell/find_bar.hpp"

#include <string>

#include "shell/gobject_ptr.hpp"
#include "shell/i18n.hpp"

namespace korvel::shell {

namespace {

constexpr const char* find_bar_key = "korvel-find-bar";
constexpr guint find_options = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;

// One bar per window. The engine says how many matches there are but not
// which one is highlighted, so the bar counts its own steps from the first.
struct FindBar {
  GtkWidget* bar = nullptr;  // owned by the overlay
  GtkWidget* entry = nullptr;
  GtkWidget* count = nullptr;
  GWeakRef page;  // the view being searched
  gulong found_id = 0, failed_id = 0, counted_id = 0;
  guint matches = 0;
  guint current = 0;  // 1-based; 0 while nothing is found

  FindBar() { g_weak_ref_init(&page, nullptr); }
  ~FindBar() {
    disconnect();
    g_weak_ref_clear(&page);
  }
  FindBar(const FindBar&) = delete;
  FindBar& operator=(const FindBar&) = delete;

  Ref<WebKitWebView> target() {
    return Ref<WebKitWebView>::adopt(static_cast<WebKitWebView*>(g_weak_ref_get(&page)));
  }
  WebKitFindController* controller() {
    auto view = target();
    return view ? webkit_web_view_get_find_controller(view.get()) : nullptr;
  }
  void disconnect() {
    if (WebKitFindController* fc = controller()) {
      for (gulong* id : {&found_id, &failed_id, &counted_id})
        if (*id != 0) g_signal_handler_disconnect(fc, std::exchange(*id, 0));
    }
    found_id = failed_id = counted_id = 0;
  }
};

FindBar* bar_of(GtkWindow* window) {
  return window != nullptr ? static_cast<FindBar*>(g_object_get_data(G_OBJECT(window), find_bar_key))
                           : nullptr;
}

void show_count(FindBar& bar) {
  const char* text = gtk_editable_get_text(GTK_EDITABLE(bar.entry));
  std::string shown;
  if (text != nullptr && *text != '\0') {
    if (bar.matches == 0) {
      shown = _("无匹配");
    } else {
      // TRANSLATORS: the highlighted match and the number of matches in the page.
      char* formatted = g_strdup_printf(P_("第 %u 项，共 %u 项", "第 %u 项，共 %u 项", bar.matches),
                                        bar.current, bar.matches);
      shown = formatted;
      g_free(formatted);
    }
  }
  gtk_label_set_text(GTK_LABEL(bar.count), shown.c_str());
  gtk_widget_set_visible(bar.count, !shown.empty());
  if (bar.matches == 0 && !shown.empty())
    gtk_widget_add_css_class(bar.entry, "error");
  else
    gtk_widget_remove_css_class(bar.entry, "error");
}

// After a step to the next or previous match the engine reports one match
// found; the number in the page comes from counted-matches.
void on_found(WebKitFindController*, guint matches, gpointer data) noexcept {
  auto& bar = *static_cast<FindBar*>(data);
  if (bar.matches == 0) bar.matches = matches;
  if (bar.current == 0 || bar.current > bar.matches) bar.current = bar.matches > 0 ? 1 : 0;
  show_count(bar);
}

void on_failed(WebKitFindController*, gpointer data) noexcept {
  auto& bar = *static_cast<FindBar*>(data);
  bar.matches = 0;
  bar.current = 0;
  show_count(bar);
}

void on_counted(WebKitFindController*, guint matches, gpointer data) noexcept {
  auto& bar = *static_cast<FindBar*>(data);
  bar.matches = matches;
  if (matches == 0)
    bar.current = 0;
  else if (bar.current == 0 || bar.current > matches)
    bar.current = 1;
  show_count(bar);
}

void search(FindBar& bar) {
  WebKitFindController* fc = bar.controller();
  if (fc == nullptr) return;
  const char* text = gtk_editable_get_text(GTK_EDITABLE(bar.entry));
  bar.current = 0;
  bar.matches = 0;
  if (text == nullptr || *text == '\0') {
    webkit_find_controller_search_finish(fc);
    show_count(bar);
    return;
  }
  webkit_find_controller_count_matches(fc, text, find_options, G_MAXUINT);
  webkit_find_controller_search(fc, text, find_options, G_MAXUINT);
}

void step(FindBar& bar, bool backwards) {
  WebKitFindController* fc = bar.controller();
  if (fc == nullptr || bar.matches == 0) return;
  if (backwards) {
    bar.current = bar.current <= 1 ? bar.matches : bar.current - 1;
    webkit_find_controller_search_previous(fc);
  } else {
    bar.current = bar.current >= bar.matches ? 1 : bar.current + 1;
    webkit_find_controller_search_next(fc);
  }
  show_count(bar);
}

void close_bar(FindBar& bar) {
  if (WebKitFindController* fc = bar.controller()) webkit_find_controller_search_finish(fc);
  gtk_widget_set_visible(bar.bar, FALSE);
  if (auto view = bar.target()) gtk_widget_grab_focus(GTK_WIDGET(view.get()));
}

void on_changed(GtkSearchEntry*, gpointer data) noexcept { search(*static_cast<FindBar*>(data)); }
void on_next(GtkWidget*, gpointer data) noexcept { step(*static_cast<FindBar*>(data), false); }
void on_previous(GtkWidget*, gpointer data) noexcept { step(*static_cast<FindBar*>(data), true); }
void on_stop(GtkWidget*, gpointer data) noexcept { close_bar(*static_cast<FindBar*>(data)); }

// Enter finds the next match, Shift+Enter the previous one.
gboolean on_entry_key(GtkEventControllerKey*, guint keyval, guint, GdkModifierType state,
                      gpointer data) noexcept {
  if (keyval != GDK_KEY_Return && keyval != GDK_KEY_KP_Enter) return FALSE;
  step(*static_cast<FindBar*>(data), (state & GDK_SHIFT_MASK) != 0);
  return TRUE;
}

GtkWidget* icon_button(const char* icon, const char* tooltip, GCallback clicked, FindBar* bar) {
  GtkWidget* button = gtk_button_new_from_icon_name(icon);
  gtk_widget_set_tooltip_text(button, tooltip);
  gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL, tooltip, -1);
  gtk_widget_set_focus_on_click(button, FALSE);
  g_signal_connect(button, "clicked", clicked, bar);
  return button;
}

void ensure_style() {
  static bool done = false;
  if (std::exchange(done, true)) return;
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider,
                                  ".korvel-find-bar { padding: 6px; border-radius: 0 0 8px 8px;"
                                  " border: 1px solid alpha(currentColor, 0.2); border-top: none;"
                                  " box-shadow: 0 2px 6px alpha(black, 0.2); }",
                                  -1);
  gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(provider),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

}  // namespace

void install_find_bar(GtkWindow* window, GtkOverlay* overlay) {
  ensure_style();
  auto* bar = new FindBar;
  g_object_set_data_full(
      G_OBJECT(window), find_bar_key, bar,
      +[](gpointer data) noexcept { delete static_cast<FindBar*>(data); });

  bar->bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_widget_add_css_class(bar->bar, "background");
  gtk_widget_add_css_class(bar->bar, "korvel-find-bar");
  gtk_widget_set_halign(bar->bar, GTK_ALIGN_END);
  gtk_widget_set_valign(bar->bar, GTK_ALIGN_START);
  gtk_widget_set_margin_end(bar->bar, 24);

  bar->entry = gtk_search_entry_new();
  gtk_widget_set_size_request(bar->entry, 240, -1);
  g_object_set(bar->entry, "placeholder-text", _("在页面中查找"), nullptr);
  gtk_accessible_update_property(GTK_ACCESSIBLE(bar->entry), GTK_ACCESSIBLE_PROPERTY_LABEL, _("在页面中查找"),
                                 -1);
  g_signal_connect(bar->entry, "search-changed", G_CALLBACK(on_changed), bar);
  g_signal_connect(bar->entry, "stop-search", G_CALLBACK(on_stop), bar);
  GtkEventController* keys = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  g_signal_connect(keys, "key-pressed", G_CALLBACK(on_entry_key), bar);
  gtk_widget_add_controller(bar->entry, keys);

  bar->count = gtk_label_new("");
  gtk_widget_set_name(bar->count, "korvel-find-count");
  gtk_widget_add_css_class(bar->count, "dim-label");
  gtk_widget_set_visible(bar->count, FALSE);

  gtk_box_append(GTK_BOX(bar->bar), bar->entry);
  gtk_box_append(GTK_BOX(bar->bar), bar->count);
  gtk_box_append(GTK_BOX(bar->bar),
                 icon_button("go-up-symbolic", _("上一个匹配"), G_CALLBACK(on_previous), bar));
  gtk_box_append(GTK_BOX(bar->bar),
                 icon_button("go-down-symbolic", _("下一个匹配"), G_CALLBACK(on_next), bar));
  GtkWidget* close = icon_button("window-close-symbolic", _("关闭查找栏"), G_CALLBACK(on_stop), bar);
  gtk_widget_add_css_class(close, "flat");
  gtk_box_append(GTK_BOX(bar->bar), close);

  gtk_widget_set_visible(bar->bar, FALSE);
  gtk_overlay_add_overlay(overlay, bar->bar);
}

void open_find_bar(GtkWindow* window, WebKitWebView* page) {
  FindBar* bar = bar_of(window);
  if (bar == nullptr || page == nullptr) return;
  if (bar->target().get() != page) {
    // Another page: the old one's highlights go, the new one is searched.
    if (WebKitFindController* old = bar->controller()) webkit_find_controller_search_finish(old);
    bar->disconnect();
    g_weak_ref_set(&bar->page, page);
    WebKitFindController* fc = webkit_web_view_get_find_controller(page);
    bar->found_id = g_signal_connect(fc, "found-text", G_CALLBACK(on_found), bar);
    bar->failed_id = g_signal_connect(fc, "failed-to-find-text", G_CALLBACK(on_failed), bar);
    bar->counted_id = g_signal_connect(fc, "counted-matches", G_CALLBACK(on_counted), bar);
    if (gtk_widget_get_visible(bar->bar)) search(*bar);
  }
  // Above the pane, which joins the overlay later than the bar.
  GtkWidget* overlay = gtk_widget_get_parent(bar->bar);
  gtk_widget_insert_before(bar->bar, overlay, nullptr);
  if (!gtk_widget_get_visible(bar->bar)) {
    gtk_widget_set_visible(bar->bar, TRUE);
    search(*bar);
  }
  gtk_widget_grab_focus(bar->entry);
  gtk_editable_select_region(GTK_EDITABLE(bar->entry), 0, -1);
}

void find_again(GtkWindow* window, WebKitWebView* page, bool backwards) {
  FindBar* bar = bar_of(window);
  if (bar == nullptr) return;
  if (!gtk_widget_get_visible(bar->bar) || bar->target().get() == nullptr) {
    open_find_bar(window, page);
    return;
  }
  step(*bar, backwards);
}

}  // namespace korvel::shell
