#include "shell/child_view.hpp"

#include <utility>

#include "shell/gobject_ptr.hpp"
#include "whatsapp_browser/clip/geometry.hpp"

namespace korvel::shell {

namespace {

namespace clip = whatsapp_browser::clip;

struct ClipData {
  GtkWidget* child = nullptr;  // the pane's web view; owned as the only child
  clip::ClipState state;
  // The last placement as the page asked for it, so that a new zoom of the
  // main view can place the pane again without the page.
  Rect page_frame;
  std::vector<Rect> page_covers;
  unsigned draws = 0;
};

}  // namespace

}  // namespace korvel::shell

// The GObject types, in C linkage style as GLib's type macros expect.
struct KorvelChildView {
  WebKitWebView parent_instance;
};
struct KorvelChildViewClass {
  WebKitWebViewClass parent_class;
};

G_DEFINE_TYPE(KorvelChildView, korvel_child_view, WEBKIT_TYPE_WEB_VIEW)

struct KorvelClipView {
  GtkWidget parent_instance;
  korvel::shell::ClipData* data;
};
struct KorvelClipViewClass {
  GtkWidgetClass parent_class;
};

G_DEFINE_TYPE(KorvelClipView, korvel_clip_view, GTK_TYPE_WIDGET)

namespace {

using korvel::shell::ClipData;
namespace clip = korvel::whatsapp_browser::clip;

bool is_clip_view(GtkWidget* widget) {
  return widget != nullptr && G_TYPE_CHECK_INSTANCE_TYPE(widget, korvel_clip_view_get_type());
}

ClipData& data_of(GtkWidget* clip_view) { return *reinterpret_cast<KorvelClipView*>(clip_view)->data; }

// The clip view around a child view, or null when it has none.
GtkWidget* clip_of(GtkWidget* view) {
  GtkWidget* parent = view != nullptr ? gtk_widget_get_parent(view) : nullptr;
  return is_clip_view(parent) ? parent : nullptr;
}

// ---- The web view: only its hit test is its own.

// A covered point is not part of the view, so picking goes on to the main
// view underneath. GTK asks the leaf widget first and only then its parents,
// so the clip view could not decline the point for its child; the child asks
// the clip view's stored covers, which are in its own coordinates too, since
// it fills the clip view exactly.
gboolean child_contains(GtkWidget* widget, double x, double y) noexcept {
  if (GtkWidget* holder = clip_of(widget);
      holder != nullptr && clip::covered(data_of(holder).state.covers, x, y))
    return FALSE;
  return GTK_WIDGET_CLASS(korvel_child_view_parent_class)->contains(widget, x, y);
}

// ---- The clip view.

// Draws the child only inside the visible parts. The child is drawn even when
// nothing of it shows (every part covered), into a snapshot that is thrown
// away, so the web process keeps getting its frames acknowledged. GTK keeps
// the child's render node between frames, so drawing it once per part costs
// one node each, not one paint.
void clip_snapshot(GtkWidget* widget, GtkSnapshot* snapshot) noexcept {
  ClipData& data = data_of(widget);
  ++data.draws;
  if (data.child == nullptr) return;
  if (data.state.visible.empty()) {
    GtkSnapshot* discarded = gtk_snapshot_new();
    gtk_widget_snapshot_child(widget, data.child, discarded);
    if (GskRenderNode* node = gtk_snapshot_free_to_node(discarded)) gsk_render_node_unref(node);
    return;
  }
  for (const korvel::Rect& part : data.state.visible) {
    graphene_rect_t bounds;
    graphene_rect_init(&bounds, static_cast<float>(part.x), static_cast<float>(part.y),
                       static_cast<float>(part.width), static_cast<float>(part.height));
    gtk_snapshot_push_clip(snapshot, &bounds);
    gtk_widget_snapshot_child(widget, data.child, snapshot);
    gtk_snapshot_pop(snapshot);
  }
}

// The clip view itself never takes a click: a point the child declines goes
// to the main view underneath. (Its overflow stays visible, so GTK still asks
// the child before this.)
gboolean clip_contains(GtkWidget*, double, double) noexcept { return FALSE; }

// The clip view's size comes from the overlay's position handler; it asks
// nothing for itself, so the pane never grows the window.
void clip_measure(GtkWidget*, GtkOrientation, int, int* minimum, int* natural, int* minimum_baseline,
                  int* natural_baseline) noexcept {
  *minimum = *natural = 0;
  *minimum_baseline = *natural_baseline = -1;
}

void clip_size_allocate(GtkWidget* widget, int width, int height, int baseline) noexcept {
  if (GtkWidget* child = data_of(widget).child; child != nullptr && gtk_widget_get_visible(child)) {
    // Measured first, as GTK wants of every widget it allocates.
    int ignored = 0;
    gtk_widget_measure(child, GTK_ORIENTATION_HORIZONTAL, -1, &ignored, nullptr, nullptr, nullptr);
    gtk_widget_measure(child, GTK_ORIENTATION_VERTICAL, width, &ignored, nullptr, nullptr, nullptr);
    gtk_widget_allocate(child, width, height, baseline, nullptr);
  }
}

void clip_dispose(GObject* object) noexcept {
  if (GtkWidget* child = std::exchange(data_of(GTK_WIDGET(object)).child, nullptr))
    gtk_widget_unparent(child);
  G_OBJECT_CLASS(korvel_clip_view_parent_class)->dispose(object);
}

void clip_finalize(GObject* object) noexcept {
  delete reinterpret_cast<KorvelClipView*>(object)->data;
  G_OBJECT_CLASS(korvel_clip_view_parent_class)->finalize(object);
}

// The main web view under the clip view's overlay, if it is one.
WebKitWebView* main_view_of(GtkWidget* clip_view) {
  GtkWidget* overlay = gtk_widget_get_parent(clip_view);
  GtkWidget* main =
      overlay != nullptr && GTK_IS_OVERLAY(overlay) ? gtk_overlay_get_child(GTK_OVERLAY(overlay)) : nullptr;
  return main != nullptr && WEBKIT_IS_WEB_VIEW(main) ? WEBKIT_WEB_VIEW(main) : nullptr;
}

// Widget pixels per CSS pixel of the main page: the main view's zoom, unless
// it zooms only text, which leaves the page's layout where it was.
double zoom_of(WebKitWebView* main) {
  if (main == nullptr) return 1;
  WebKitSettings* settings = webkit_web_view_get_settings(main);
  if (settings != nullptr && webkit_settings_get_zoom_text_only(settings)) return 1;
  return webkit_web_view_get_zoom_level(main);
}

// Applies the clip view's last requested placement at the main view's
// current zoom, and asks GTK for only what it changed: a new frame lays the
// overlay out again, new visible parts draw the clip view again.
void apply(GtkWidget* clip_view) {
  ClipData& data = data_of(clip_view);
  const clip::Change change = clip::update(
      data.state, clip::on_screen(data.page_frame, data.page_covers, zoom_of(main_view_of(clip_view))));
  if (change.redrawn) gtk_widget_queue_draw(clip_view);
  if (change.moved)
    if (GtkWidget* overlay = gtk_widget_get_parent(clip_view)) gtk_widget_queue_allocate(overlay);
}

void on_zoom_changed(GObject*, GParamSpec*, gpointer clip_view) noexcept {
  try {
    apply(GTK_WIDGET(clip_view));
  } catch (...) {
  }
}

// The overlay asks where each overlay goes; this handler answers for its own
// clip view only and leaves the others to their handlers. The frame is in
// the main view's coordinates, which start where the main view does.
gboolean on_child_position(GtkOverlay* overlay, GtkWidget* widget, GdkRectangle* allocation,
                           gpointer clip_view) noexcept {
  if (widget != clip_view) return FALSE;
  const korvel::Rect& frame = data_of(widget).state.frame;
  double origin_x = 0, origin_y = 0;
  if (GtkWidget* main = gtk_overlay_get_child(overlay))
    gtk_widget_translate_coordinates(main, GTK_WIDGET(overlay), 0, 0, &origin_x, &origin_y);
  // The frame is on whole pixels already.
  allocation->x = static_cast<int>(origin_x + frame.x);
  allocation->y = static_cast<int>(origin_y + frame.y);
  allocation->width = static_cast<int>(frame.width);
  allocation->height = static_cast<int>(frame.height);
  // GTK wants every widget it allocates measured first; the overlay measures
  // only its main child.
  int ignored = 0;
  gtk_widget_measure(widget, GTK_ORIENTATION_HORIZONTAL, -1, &ignored, nullptr, nullptr, nullptr);
  gtk_widget_measure(widget, GTK_ORIENTATION_VERTICAL, -1, &ignored, nullptr, nullptr, nullptr);
  return TRUE;
}

}  // namespace

static void korvel_child_view_class_init(KorvelChildViewClass* klass) {
  GTK_WIDGET_CLASS(klass)->contains = child_contains;
}

static void korvel_child_view_init(KorvelChildView*) {}

static void korvel_clip_view_class_init(KorvelClipViewClass* klass) {
  GtkWidgetClass* widget = GTK_WIDGET_CLASS(klass);
  widget->snapshot = clip_snapshot;
  widget->contains = clip_contains;
  widget->measure = clip_measure;
  widget->size_allocate = clip_size_allocate;
  G_OBJECT_CLASS(klass)->dispose = clip_dispose;
  G_OBJECT_CLASS(klass)->finalize = clip_finalize;
}

static void korvel_clip_view_init(KorvelClipView* self) { self->data = new ClipData(); }

namespace korvel::shell {

WebKitWebView* child_view_new(WebKitNetworkSession* session, WebKitUserContentManager* manager,
                              WebKitSettings* settings, WebKitWebsitePolicies* policies) {
  // Website policies are fixed when the view is made; none given are the
  // engine's defaults.
  Ref<WebKitWebsitePolicies> defaults;
  if (policies == nullptr) {
    defaults = Ref<WebKitWebsitePolicies>::adopt(webkit_website_policies_new());
    policies = defaults.get();
  }
  // All four properties in one list: a null among them would end the list
  // there and silently drop the rest.
  return WEBKIT_WEB_VIEW(g_object_new(korvel_child_view_get_type(), "network-session", session,
                                      "user-content-manager", manager, "settings", settings,
                                      "website-policies", policies, nullptr));
}

bool is_child_view(GtkWidget* widget) {
  return widget != nullptr && G_TYPE_CHECK_INSTANCE_TYPE(widget, korvel_child_view_get_type());
}

void child_view_add_to(WebKitWebView* view, GtkOverlay* overlay, const Rect& frame) {
  // Wrapped at once rather than on the first placement: the web view is then
  // never taken out of one parent and put into another once it has been
  // realized, which would make the engine set up its drawing surface again,
  // and the pane is hidden until its page has loaded anyway.
  GtkWidget* clip_view = GTK_WIDGET(g_object_new(korvel_clip_view_get_type(), nullptr));
  ClipData& data = data_of(clip_view);
  gtk_widget_set_visible(GTK_WIDGET(view), FALSE);
  // The clip view takes the view's floating reference, the overlay the clip
  // view's.
  data.child = GTK_WIDGET(view);
  gtk_widget_set_parent(GTK_WIDGET(view), clip_view);
  data.page_frame = frame;
  // Both end with the clip view, so neither signal reaches a view that is gone.
  g_signal_connect_object(overlay, "get-child-position", G_CALLBACK(on_child_position), clip_view,
                          GConnectFlags{});
  if (GtkWidget* main = gtk_overlay_get_child(overlay); main != nullptr && WEBKIT_IS_WEB_VIEW(main))
    g_signal_connect_object(main, "notify::zoom-level", G_CALLBACK(on_zoom_changed), clip_view,
                            GConnectFlags{});
  gtk_overlay_add_overlay(overlay, clip_view);
  apply(clip_view);
}

void child_view_place(WebKitWebView* view, const Rect& frame, std::vector<Rect> covers) {
  GtkWidget* clip_view = clip_of(GTK_WIDGET(view));
  if (clip_view == nullptr) return;
  // The engine keeps a zero-size text view inside the web view (found with
  // WebKitGTK 2.50) that a pick at the view's very corner still finds, even
  // under a cover, because GTK asks children before their parent. Nothing in
  // the view takes clicks through its own children, so none of them is a
  // target (popovers have surfaces of their own and are picked there); the
  // walk repeats at each placement since the engine may add one later.
  for (GtkWidget* inner = gtk_widget_get_first_child(GTK_WIDGET(view)); inner != nullptr;
       inner = gtk_widget_get_next_sibling(inner))
    if (!GTK_IS_NATIVE(inner)) gtk_widget_set_can_target(inner, FALSE);
  ClipData& data = data_of(clip_view);
  data.page_frame = frame;
  data.page_covers = std::move(covers);
  apply(clip_view);
}

bool child_view_remove(GtkWidget* view) {
  GtkWidget* clip_view = clip_of(view);
  if (clip_view == nullptr) return false;
  GtkWidget* overlay = gtk_widget_get_parent(clip_view);
  if (overlay != nullptr && GTK_IS_OVERLAY(overlay))
    gtk_overlay_remove_overlay(GTK_OVERLAY(overlay), clip_view);
  else if (overlay != nullptr)
    gtk_widget_unparent(clip_view);
  return true;
}

unsigned child_view_draw_count(WebKitWebView* view) {
  GtkWidget* clip_view = clip_of(GTK_WIDGET(view));
  return clip_view != nullptr ? data_of(clip_view).draws : 0;
}

}  // namespace korvel::shell
