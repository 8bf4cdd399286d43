#include "shell/site_permissions.hpp"

#include "config.hpp"
#include "shell/i18n.hpp"

namespace korvel::shell {

namespace {

// The kind a request asks the user about; nothing for the kinds that are
// refused without asking. Audio capture counts only without video and
// without the screen: a request that also wants the camera is a camera
// request.
std::optional<SitePermission> asked_kind(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return SitePermission::notifications;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (webkit_user_media_permission_is_for_audio_device(media) &&
        !webkit_user_media_permission_is_for_video_device(media) &&
        !webkit_user_media_permission_is_for_display_device(media))
      return SitePermission::microphone;
  }
  return std::nullopt;
}

// The signal data of one view.
struct ViewHook {
  std::weak_ptr<PermissionPrompts> prompts;
  std::string profile;
  std::string requester;
};

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                               gpointer data) noexcept {
  const auto& hook = *static_cast<const ViewHook*>(data);
  try {
    if (auto prompts = hook.prompts.lock()) {
      prompts->handle(view, request, hook.profile, hook.requester);
      return TRUE;
    }
  } catch (...) {
  }
  // A request answered twice keeps its first answer.
  webkit_permission_request_deny(request);
  return TRUE;
}

// The question a dialog puts, kept on the dialog until it has its answer.
struct Question {
  std::weak_ptr<PermissionPrompts> prompts;
  std::string profile;
  SitePermission kind;
  bool answered = false;
};

constexpr const char* question_key = "korvel-permission-question";

void answer_question(GtkWidget* dialog, std::optional<bool> allowed) {
  auto* question = static_cast<Question*>(g_object_get_data(G_OBJECT(dialog), question_key));
  if (question == nullptr || std::exchange(question->answered, true)) return;
  if (auto prompts = question->prompts.lock()) prompts->settle(question->profile, question->kind, allowed);
}

void on_allow(GtkButton*, gpointer dialog) noexcept {
  try {
    answer_question(GTK_WIDGET(dialog), true);
  } catch (...) {
  }
  gtk_window_destroy(GTK_WINDOW(dialog));
}

void on_deny(GtkButton*, gpointer dialog) noexcept {
  try {
    answer_question(GTK_WIDGET(dialog), false);
  } catch (...) {
  }
  gtk_window_destroy(GTK_WINDOW(dialog));
}

// Closed without a button (Escape, the window's close button, its parent
// going): this request is refused, and nothing is remembered.
void on_dialog_destroyed(GtkWidget* dialog, gpointer) noexcept {
  try {
    answer_question(dialog, std::nullopt);
  } catch (...) {
  }
}

GtkWidget* button(const char* label, GtkWidget* dialog, GCallback clicked) {
  GtkWidget* widget = gtk_button_new_with_label(label);
  g_signal_connect(widget, "clicked", clicked, dialog);
  return widget;
}

}  // namespace

void PermissionPrompts::connect(WebKitWebView* view, std::string profile, std::string requester) {
  auto* hook = new ViewHook{weak_from_this(), std::move(profile), std::move(requester)};
  g_signal_connect_data(
      view, "permission-request", G_CALLBACK(on_permission_request), hook,
      +[](gpointer data, GClosure*) noexcept { delete static_cast<ViewHook*>(data); }, GConnectFlags{});
}

void PermissionPrompts::handle(WebKitWebView* view, WebKitPermissionRequest* request,
                               const std::string& profile, const std::string& requester) {
  const std::optional<SitePermission> kind = asked_kind(request);
  if (!kind) {
    webkit_permission_request_deny(request);
    return;
  }
  std::string name = requester;
  if (name.empty()) {
    // Nobody named the page's owner: its host stands for it.
    if (const char* uri = webkit_web_view_get_uri(view); uri != nullptr) {
      if (GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr)) {
        if (const char* host = g_uri_get_host(parsed)) name = host;
        g_uri_unref(parsed);
      }
    }
  }
  switch (memory_.request(profile, *kind)) {
    case PermissionMemory::Step::allow:
      webkit_permission_request_allow(request);
      return;
    case PermissionMemory::Step::deny:
      webkit_permission_request_deny(request);
      return;
    case PermissionMemory::Step::wait:
      waiting_[Key{profile, *kind}].push_back(std::make_unique<Waiting>(view, request));
      return;
    case PermissionMemory::Step::ask:
      waiting_[Key{profile, *kind}].push_back(std::make_unique<Waiting>(view, request));
      if (!ask(view, profile, name, *kind)) settle(profile, *kind, std::nullopt);
      return;
  }
}

void PermissionPrompts::settle(const std::string& profile, SitePermission kind, std::optional<bool> allowed) {
  if (allowed)
    memory_.answer(profile, kind, *allowed);
  else
    memory_.abandon(profile, kind);
  auto found = waiting_.find(Key{profile, kind});
  if (found == waiting_.end()) return;
  std::vector<std::unique_ptr<Waiting>> waiting = std::move(found->second);
  waiting_.erase(found);
  for (const auto& each : waiting) {
    if (allowed.value_or(false) && each->view.get())
      webkit_permission_request_allow(each->request.get());
    else
      webkit_permission_request_deny(each->request.get());
  }
}

bool PermissionPrompts::ask(WebKitWebView* view, const std::string& profile, const std::string& requester,
                            SitePermission kind) {
  GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(view));
  if (root == nullptr || !GTK_IS_WINDOW(root)) return false;

  // GTK 4.8 has no alert dialog of its own; a small modal window does it.
  GtkWidget* dialog = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(dialog), std::string(config::product_name).c_str());
  gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(root));
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
  g_object_set_data_full(
      G_OBJECT(dialog), question_key, new Question{weak_from_this(), profile, kind},
      +[](gpointer data) noexcept { delete static_cast<Question*>(data); });
  g_signal_connect(dialog, "destroy", G_CALLBACK(on_dialog_destroyed), nullptr);

  GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 18);
  gtk_widget_set_margin_top(content, 24);
  gtk_widget_set_margin_bottom(content, 18);
  gtk_widget_set_margin_start(content, 24);
  gtk_widget_set_margin_end(content, 24);

  // The requester's name is set as plain text, never as markup.
  GtkWidget* text = gtk_label_new(permission_question(requester, kind, _).c_str());
  gtk_label_set_wrap(GTK_LABEL(text), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(text), 40);
  PangoAttrList* bold = pango_attr_list_new();
  pango_attr_list_insert(bold, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
  gtk_label_set_attributes(GTK_LABEL(text), bold);
  pango_attr_list_unref(bold);
  gtk_box_append(GTK_BOX(content), text);

  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_widget_set_halign(buttons, GTK_ALIGN_END);
  gtk_box_set_homogeneous(GTK_BOX(buttons), TRUE);
  GtkWidget* deny = button(_(permission_deny_label), dialog, G_CALLBACK(on_deny));
  GtkWidget* allow = button(_(permission_allow_label), dialog, G_CALLBACK(on_allow));
  gtk_widget_add_css_class(allow, "suggested-action");
  gtk_box_append(GTK_BOX(buttons), deny);
  gtk_box_append(GTK_BOX(buttons), allow);
  gtk_box_append(GTK_BOX(content), buttons);
  gtk_window_set_child(GTK_WINDOW(dialog), content);

  // Escape closes the question like the window's close button. Refusing is
  // the default, so a stray Enter grants nothing.
  GtkEventController* keys = gtk_shortcut_controller_new();
  gtk_shortcut_controller_add_shortcut(
      GTK_SHORTCUT_CONTROLLER(keys),
      gtk_shortcut_new(gtk_keyval_trigger_new(GDK_KEY_Escape, GdkModifierType{}),
                       gtk_named_action_new("window.close")));
  gtk_widget_add_controller(dialog, keys);
  gtk_window_set_default_widget(GTK_WINDOW(dialog), deny);
  gtk_widget_grab_focus(deny);

  gtk_window_present(GTK_WINDOW(dialog));
  return true;
}

}  // namespace korvel::shell
