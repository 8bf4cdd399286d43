#include "shell/preferences.hpp"

#include <string>

#include "config.hpp"
#include "shell/i18n.hpp"
#include "shell/settings.hpp"

namespace korvel::shell {

namespace {

struct Preferences {
  GtkWidget* window = nullptr;
  GtkWidget* system = nullptr;
  GtkWidget* none = nullptr;
  GtkWidget* custom = nullptr;
  GtkWidget* address = nullptr;
  GtkWidget* message = nullptr;
};

// The open window, if any (main thread).
Preferences* open_window = nullptr;

void show_message(Preferences& p, const char* text) {
  gtk_label_set_text(GTK_LABEL(p.message), text);
  gtk_widget_set_visible(p.message, text != nullptr && *text != '\0');
}

void on_mode_toggled(GtkCheckButton*, gpointer data) noexcept {
  auto& p = *static_cast<Preferences*>(data);
  const bool custom = gtk_check_button_get_active(GTK_CHECK_BUTTON(p.custom));
  gtk_widget_set_sensitive(p.address, custom);
  show_message(p, "");
  if (custom) gtk_widget_grab_focus(p.address);
}

void on_save(GtkWidget*, gpointer data) noexcept {
  auto& p = *static_cast<Preferences*>(data);
  try {
    PaneProxy chosen;
    if (gtk_check_button_get_active(GTK_CHECK_BUTTON(p.none))) {
      chosen.mode = PaneProxyMode::none;
    } else if (gtk_check_button_get_active(GTK_CHECK_BUTTON(p.custom))) {
      auto checked = check_proxy_address(gtk_editable_get_text(GTK_EDITABLE(p.address)));
      if (!checked) {
        // Nothing is saved; the window stays for a corrected address.
        show_message(p, proxy_address_message(checked.error()));
        gtk_widget_grab_focus(p.address);
        return;
      }
      chosen = {PaneProxyMode::custom, *checked};
    }
    SettingsFile::get().set_pane_proxy(std::move(chosen));
  } catch (...) {
    return;
  }
  gtk_window_destroy(GTK_WINDOW(p.window));
}

void on_cancel(GtkWidget*, gpointer data) noexcept {
  gtk_window_destroy(GTK_WINDOW(static_cast<Preferences*>(data)->window));
}

GtkWidget* wrapped_label(const char* text, bool dim) {
  GtkWidget* label = gtk_label_new(text);
  gtk_label_set_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 52);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  if (dim) gtk_widget_add_css_class(label, "dim-label");
  return label;
}

}  // namespace

const char* proxy_address_message(ProxyAddressError error) {
  switch (error) {
    case ProxyAddressError::empty:
      return _("请输入代理地址。");
    case ProxyAddressError::unsupported_kind:
      return _("只支持 http://、https:// 和 socks5:// 代理。");
    case ProxyAddressError::credentials:
      return _("代理地址中不能包含用户名或密码。");
    case ProxyAddressError::no_host:
      return _("代理地址缺少主机名。");
    case ProxyAddressError::has_path:
      return _("代理地址只能包含主机和端口，不能包含路径。");
    case ProxyAddressError::not_an_address:
      break;
  }
  return _("这不是有效的代理地址。请按“协议://主机:端口”的格式输入，例如 socks5://127.0.0.1:1080。");
}

void show_preferences(GtkWindow* parent) {
  if (open_window != nullptr) {
    gtk_window_present(GTK_WINDOW(open_window->window));
    return;
  }
  auto* p = new Preferences;
  p->window = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(p->window), _("首选项"));
  if (parent != nullptr) {
    gtk_window_set_transient_for(GTK_WINDOW(p->window), parent);
    gtk_window_set_application(GTK_WINDOW(p->window), gtk_window_get_application(parent));
  }
  gtk_window_set_modal(GTK_WINDOW(p->window), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(p->window), TRUE);
  gtk_window_set_resizable(GTK_WINDOW(p->window), FALSE);
  open_window = p;
  g_signal_connect(p->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) noexcept {
                     if (open_window == data) open_window = nullptr;
                     delete static_cast<Preferences*>(data);
                   }),
                   p);

  GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_margin_top(content, 24);
  gtk_widget_set_margin_bottom(content, 18);
  gtk_widget_set_margin_start(content, 24);
  gtk_widget_set_margin_end(content, 24);

  GtkWidget* heading = gtk_label_new(_("WhatsApp 代理"));
  gtk_label_set_xalign(GTK_LABEL(heading), 0);
  gtk_widget_add_css_class(heading, "heading");
  gtk_box_append(GTK_BOX(content), heading);
  gtk_box_append(
      GTK_BOX(content),
      wrapped_label(_("WhatsApp 面板通过这里选择的方式连接网络。ERP 页面始终使用系统的代理设置。"), true));

  p->system = gtk_check_button_new_with_mnemonic(_("使用系统代理设置(_S)"));
  p->none = gtk_check_button_new_with_mnemonic(_("不使用代理(_N)"));
  p->custom = gtk_check_button_new_with_mnemonic(_("使用以下代理(_C)："));
  gtk_check_button_set_group(GTK_CHECK_BUTTON(p->none), GTK_CHECK_BUTTON(p->system));
  gtk_check_button_set_group(GTK_CHECK_BUTTON(p->custom), GTK_CHECK_BUTTON(p->system));
  p->address = gtk_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(p->address), "socks5://127.0.0.1:1080");
  gtk_entry_set_activates_default(GTK_ENTRY(p->address), TRUE);
  gtk_widget_set_margin_start(p->address, 28);
  gtk_accessible_update_property(GTK_ACCESSIBLE(p->address), GTK_ACCESSIBLE_PROPERTY_LABEL, _("代理地址"),
                                 -1);
  p->message = wrapped_label("", false);
  gtk_widget_add_css_class(p->message, "error");
  gtk_widget_set_margin_start(p->message, 28);
  gtk_widget_set_visible(p->message, FALSE);

  const PaneProxy& now = SettingsFile::get().current().pane_proxy;
  gtk_check_button_set_active(GTK_CHECK_BUTTON(now.mode == PaneProxyMode::none     ? p->none
                                               : now.mode == PaneProxyMode::custom ? p->custom
                                                                                   : p->system),
                              TRUE);
  if (now.mode == PaneProxyMode::custom) gtk_editable_set_text(GTK_EDITABLE(p->address), now.address.c_str());
  gtk_widget_set_sensitive(p->address, now.mode == PaneProxyMode::custom);
  for (GtkWidget* radio : {p->system, p->none, p->custom}) {
    g_signal_connect(radio, "toggled", G_CALLBACK(on_mode_toggled), p);
    gtk_box_append(GTK_BOX(content), radio);
  }
  gtk_box_append(GTK_BOX(content), p->address);
  gtk_box_append(GTK_BOX(content), p->message);
  gtk_box_append(GTK_BOX(content), wrapped_label(_("更改在下次打开 WhatsApp 时生效。"), true));

  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_widget_set_halign(buttons, GTK_ALIGN_END);
  gtk_widget_set_margin_top(buttons, 12);
  gtk_box_set_homogeneous(GTK_BOX(buttons), TRUE);
  GtkWidget* cancel = gtk_button_new_with_mnemonic(_("取消(_A)"));
  GtkWidget* save = gtk_button_new_with_mnemonic(_("保存(_V)"));
  gtk_widget_add_css_class(save, "suggested-action");
  g_signal_connect(cancel, "clicked", G_CALLBACK(on_cancel), p);
  g_signal_connect(save, "clicked", G_CALLBACK(on_save), p);
  gtk_box_append(GTK_BOX(buttons), cancel);
  gtk_box_append(GTK_BOX(buttons), save);
  gtk_box_append(GTK_BOX(content), buttons);
  gtk_window_set_child(GTK_WINDOW(p->window), content);
  gtk_window_set_default_widget(GTK_WINDOW(p->window), save);

  GtkEventController* keys = gtk_shortcut_controller_new();
  gtk_shortcut_controller_add_shortcut(
      GTK_SHORTCUT_CONTROLLER(keys),
      gtk_shortcut_new(gtk_keyval_trigger_new(GDK_KEY_Escape, GdkModifierType{}),
                       gtk_named_action_new("window.close")));
  gtk_widget_add_controller(p->window, keys);
  gtk_window_present(GTK_WINDOW(p->window));
}

}  // namespace korvel::shell
