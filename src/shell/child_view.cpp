#include "shell/child_view.hpp"

#include <cmath>
#include <utility>

#include "whatsapp_browser/clip/geometry.hpp"

namespace korvel::shell {

namespace {

struct ChildState {
  Rect frame;
  std::vector<Rect> covers;
};

}  // namespace

}  // namespace korvel::shell

// The GObject type, in C linkage style as GLib's type macros expect.
struct KorvelChildView {
  WebKitWebView parent_instance;
  korvel::shell::ChildState* state;
};
struct KorvelChildViewClass {
  WebKitWebViewClass parent_class;
};

G_DEFINE_TYPE(KorvelChildView, korvel_child_view, WEBKIT_TYPE_WEB_VIEW)

namespace {

korvel::shell::ChildState& state_of(GtkWidget* widget) {
  return *reinterpret_cast<KorvelChildView*>(widget)->state;
}

// Draws the view only inside the visible rectangles. The engine's own
// snapshot is taken every time, even when nothing of it shows, so the web
// process keeps getting its frames acknowledged.
void child_snapshot(GtkWidget* widget, GtkSnapshot* snapshot) noexcept {
  auto draw = GTK_WIDGET_CLASS(korvel_child_view_parent_class)->snapshot;
  const auto& covers = state_of(widget).covers;
  if (covers.empty()) {
    draw(widget, snapshot);
    return;
  }
  GtkSnapshot* own = gtk_snapshot_new();
  draw(widget, own);
  GskRenderNode* node = gtk_snapshot_free_to_node(own);
  if (node == nullptr) return;
  try {
    const korvel::Rect bounds{0, 0, static_cast<double>(gtk_widget_get_width(widget)),
                              static_cast<double>(gtk_widget_get_height(widget))};
    for (const korvel::Rect& part : korvel::whatsapp_browser::clip::visible_parts(bounds, covers)) {
      graphene_rect_t clip =
          GRAPHENE_RECT_INIT(static_cast<float>(part.x), static_cast<float>(part.y),
                             static_cast<float>(part.width), static_cast<float>(part.height));
      gtk_snapshot_push_clip(snapshot, &clip);
      gtk_snapshot_append_node(snapshot, node);
      gtk_snapshot_pop(snapshot);
    }
  } catch (...) {
  }
  gsk_render_node_unref(node);
}

// A covered point is not part of the view, so picking goes on to the main
// view underneath. (GTK asks the leaf widget; a container around the view
// could not decline the point for it.)
gboolean child_contains(GtkWidget* widget, double x, double y) noexcept {
  if (korvel::whatsapp_browser::clip::covered(state_of(widget).covers, x, y)) return FALSE;
  return GTK_WIDGET_CLASS(korvel_child_view_parent_class)->contains(widget, x, y);
}

void child_finalize(GObject* object) noexcept {
  delete reinterpret_cast<KorvelChildView*>(object)->state;
  G_OBJECT_CLASS(korvel_child_view_parent_class)->finalize(object);
}

// The overlay asks where each overlay goes; this handler answers for its own
// view only and leaves the others to their handlers.
gboolean on_child_position(GtkOverlay* overlay, GtkWidget* widget, GdkRectangle* allocation,
                           gpointer view) noexcept {
  if (widget != view) return FALSE;
  const korvel::Rect& frame = state_of(widget).frame;
  double origin_x = 0, origin_y = 0;
  if (GtkWidget* main = gtk_overlay_get_child(overlay))
    gtk_widget_translate_coordinates(main, GTK_WIDGET(overlay), 0, 0, &origin_x, &origin_y);
  const long left = std::lround(origin_x + frame.x), top = std::lround(origin_y + frame.y);
  allocation->x = static_cast<int>(left);
  allocation->y = static_cast<int>(top);
  allocation->width = static_cast<int>(std::max(0L, std::lround(origin_x + frame.x + frame.width) - left));
  allocation->height = static_cast<int>(std::max(0L, std::lround(origin_y + frame.y + frame.height) - top));
  return TRUE;
}

}  // namespace

static void korvel_child_view_class_init(KorvelChildViewClass* klass) {
  GTK_WIDGET_CLASS(klass)->snapshot = child_snapshot;
  GTK_WIDGET_CLASS(klass)->contains = child_contains;
  G_OBJECT_CLASS(klass)->finalize = child_finalize;
}

static void korvel_child_view_init(KorvelChildView* self) { self->state = new korvel::shell::ChildState(); }

namespace korvel::shell {

WebKitWebView* child_view_new(WebKitNetworkSession* session, WebKitUserContentManager* manager,
                              WebKitSettings* settings) {
  // All three properties in one list: a null among them would end the list
  // there and silently drop the rest.
  return WEBKIT_WEB_VIEW(g_object_new(korvel_child_view_get_type(), "network-session", session,
                                      "user-content-manager", manager, "settings", settings, nullptr));
}

bool is_child_view(GtkWidget* widget) {
  return widget != nullptr && G_TYPE_CHECK_INSTANCE_TYPE(widget, korvel_child_view_get_type());
}

void child_view_add_to(WebKitWebView* view, GtkOverlay* overlay, const Rect& frame) {
  state_of(GTK_WIDGET(view)).frame = frame;
  gtk_widget_set_visible(GTK_WIDGET(view), FALSE);
  // Ends with the view, so the overlay never asks a view that is gone.
  g_signal_connect_object(overlay, "get-child-position", G_CALLBACK(on_child_position), view,
                          GConnectFlags{});
  gtk_overlay_add_overlay(overlay, GTK_WIDGET(view));
}

void child_view_place(WebKitWebView* view, const Rect& frame, std::vector<Rect> covers) {
  // The engine keeps a zero-size text view inside the web view (found with
  // WebKitGTK 2.50) that a pick at the view's very corner still finds, even
  // under a cover, because GTK asks children before their parent. Nothing in
  // the view takes clicks through its own children, so none of them is a
  // target (popovers have surfaces of their own and are picked there); the
  // walk repeats at each placement since the engine may add one later.
  for (GtkWidget* inner = gtk_widget_get_first_child(GTK_WIDGET(view)); inner != nullptr;
       inner = gtk_widget_get_next_sibling(inner))
    if (!GTK_IS_NATIVE(inner)) gtk_widget_set_can_target(inner, FALSE);
  ChildState& state = state_of(GTK_WIDGET(view));
  if (state.covers != covers) {
    state.covers = std::move(covers);
    gtk_widget_queue_draw(GTK_WIDGET(view));
  }
  if (!(state.frame == frame)) {
    state.frame = frame;
    if (GtkWidget* overlay = gtk_widget_get_parent(GTK_WIDGET(view))) gtk_widget_queue_allocate(overlay);
  }
}

}  // namespace korvel::shell
