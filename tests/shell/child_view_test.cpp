// Child web views in a real window: made on the main thread after a request
// from any thread, carrying out what was asked before they existed, filtering
// every navigation, opening no windows, placed over the main view with covered
// parts that let clicks through, and keeping each data store apart.
//
// Pages come from a loopback HTTP server on the fixture proxy's port: the
// test build sends every session through that proxy, so the server answers
// proxy-style requests for any host name.

#include "shell/child_view.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config.hpp"
#include "display_test.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/main_executor.hpp"

namespace korvel::shell {
namespace {

using testing_support::spin_for;
using testing_support::spin_until;

using namespace std::chrono_literals;

struct Request {
  std::string url;  // as the proxy receives it: absolute
  std::string cookie;
};

// Answers every request with `page(url, cookie)`: a body, and a cookie to set
// when the second member is not empty. Records the URLs asked for.
class LoopbackServer {
 public:
  using Page = std::function<std::pair<std::string, std::string>(const Request&)>;

  explicit LoopbackServer(Page page) : page_(std::move(page)) {}
  ~LoopbackServer() {
    stopping_.store(true);
    if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    for (auto& connection : connections_) connection.join();
    if (socket_ >= 0) ::close(socket_);
  }

  // The port of the fixture proxy; false when it is taken.
  bool start() {
    const std::string_view proxy = config::test_proxy;
    const int port = std::stoi(std::string(proxy.substr(proxy.rfind(':') + 1)));
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
    if (::listen(socket_, 16) != 0) return false;
    thread_ = std::thread([this] { serve(); });
    return true;
  }

  [[nodiscard]] std::vector<std::string> asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  [[nodiscard]] bool was_asked(const std::string& url) {
    for (const auto& u : asked())
      if (u == url) return true;
    return false;
  }

 private:
  void serve() {
    while (!stopping_.load()) {
      int client = ::accept(socket_, nullptr, nullptr);
      if (client < 0) return;
      // The engine opens connections ahead of use and may leave them idle, so
      // each one gets its own thread, and a quiet one is given up.
      timeval timeout{.tv_sec = 2, .tv_usec = 0};
      ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
      std::lock_guard lock(mutex_);
      connections_.emplace_back([this, client] { answer(client); });
    }
  }

  void answer(int client) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::read(client, buffer, sizeof buffer);
      if (n <= 0) break;
      head.append(buffer, static_cast<size_t>(n));
    }
    if (head.find("\r\n\r\n") == std::string::npos) {
      ::close(client);
      return;
    }
    Request request;
    const size_t first_space = head.find(' ');
    if (first_space != std::string::npos)
      request.url = head.substr(first_space + 1, head.find(' ', first_space + 1) - first_space - 1);
    if (size_t at = head.find("\r\nCookie: "); at != std::string::npos)
      request.cookie = head.substr(at + 10, head.find("\r\n", at + 10) - at - 10);
    {
      std::lock_guard lock(mutex_);
      asked_.push_back(request.url);
    }
    auto [body, set_cookie] = page_(request);
    std::string response =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n";
    if (!set_cookie.empty()) response += "Set-Cookie: " + set_cookie + "\r\n";
    response += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    for (size_t sent = 0; sent < response.size();) {
      ssize_t n = ::write(client, response.data() + sent, response.size() - sent);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    ::close(client);
  }

  Page page_;
  int socket_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> asked_;
  std::vector<std::thread> connections_;  // under mutex_ while serving
};

// Main-thread records of what a child's handlers heard.
struct Heard {
  std::vector<std::string> navigations, new_windows;
  std::vector<std::pair<ChildWebViewRequest::LoadEvent, std::string>> loads;
  int finished = 0;
};

class ChildViews : public testing_support::DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    if (IsSkipped()) return;
    if (!config::test_fixtures) GTEST_SKIP() << "needs the test build's fixture proxy";
    server_.emplace([](const Request& r) { return page(r); });
    ASSERT_TRUE(server_->start()) << "the fixture proxy's port " << config::test_proxy << " is taken";
    executor_.emplace();
    shell_.emplace(*executor_);
    window_ = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window_), 800, 600);
    main_view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
    overlay_ = gtk_overlay_new();
    gtk_overlay_set_child(GTK_OVERLAY(overlay_), GTK_WIDGET(main_view_));
    gtk_window_set_child(GTK_WINDOW(window_), overlay_);
    gtk_window_present(GTK_WINDOW(window_));
    webkit_web_view_load_html(main_view_, "<body style='background:#00f'>main</body>",
                              "https://erp.example/");
    auto main = shell_->add_web_view("main", main_view_, [](GtkWidget*) {});
    ASSERT_TRUE(main);
    main_ = *main;
    spin_until([&] { return gtk_widget_get_width(overlay_) == 800; });
  }

  void TearDown() override {
    if (window_ != nullptr) gtk_window_destroy(GTK_WINDOW(window_));
    testing_support::run_pending();
  }

  // The fixture pages, by path.
  static std::pair<std::string, std::string> page(const Request& r) {
    const size_t scheme = r.url.find("//");
    const size_t slash = scheme == std::string::npos ? std::string::npos : r.url.find('/', scheme + 2);
    const std::string path = slash == std::string::npos ? "/" : r.url.substr(slash);
    if (path == "/frames")
      return {
          "<body>frames<iframe src='/frame'></iframe><iframe src='/refused-frame'></iframe>"
          "<a id='tab' target='_blank' href='/tab'>tab</a></body>",
          ""};
    if (path.starts_with("/set?v="))
      return {"<body>set</body>", "k=" + path.substr(7) + "; Max-Age=3600; Path=/"};
    if (path == "/show") return {"<body>" + r.cookie + "</body>", ""};
    return {"<body style='margin:0;background:#f00'>" + path + "</body>", ""};
  }

  // A request whose handlers record into `heard`; navigations containing
  // "refused" are refused.
  ChildWebViewRequest request(std::string label, std::string url, Heard& heard,
                              std::optional<std::string> store = std::nullopt) {
    ChildWebViewRequest r;
    r.label = std::move(label);
    r.url = std::move(url);
    r.parent = main_;
    r.frame = Rect{100, 50, 300, 200};
    r.data_store = std::move(store);
    r.allow_navigation = [&heard](std::string_view url) {
      heard.navigations.emplace_back(url);
      return url.find("refused") == std::string_view::npos;
    };
    r.new_window = [&heard](std::string_view url) { heard.new_windows.emplace_back(url); };
    r.page_load = [&heard](ChildWebViewRequest::LoadEvent event, std::string_view url) {
      heard.loads.emplace_back(event, url);
      if (event == ChildWebViewRequest::LoadEvent::finished) ++heard.finished;
    };
    return r;
  }

  // Evaluates from another thread, as command tasks do.
  WebView::ScriptResult evaluate(WebView& view, const std::string& script) {
    std::optional<WebView::ScriptResult> outcome;
    std::thread caller([&] {
      view.evaluate(script, WebView::ResultForm::json,
                    [&](WebView::ScriptResult r) { outcome = std::move(r); });
    });
    caller.join();
    spin_until([&] { return outcome.has_value(); });
    return outcome.value_or(std::unexpected(std::string("no answer")));
  }

  static WebKitWebView* widget_of(const std::shared_ptr<WebView>& view) {
    return static_cast<ShellWebView&>(*view).widget();
  }

  // What a click at a point of the overlay would reach.
  enum class Hit { main, child, other };
  Hit pick(double x, double y, const std::shared_ptr<WebView>& child) {
    GtkWidget* picked = gtk_widget_pick(overlay_, x, y, GTK_PICK_DEFAULT);
    auto within = [&](GtkWidget* w) { return picked == w || (picked && gtk_widget_is_ancestor(picked, w)); };
    if (within(GTK_WIDGET(widget_of(child)))) return Hit::child;
    if (within(GTK_WIDGET(main_view_))) return Hit::main;
    return Hit::other;
  }

  // The overlay as it is drawn now, as 0xAARRGGBB pixels; empty when it
  // cannot be rendered.
  struct Pixels {
    int width = 0, height = 0;
    std::vector<uint32_t> data;
    [[nodiscard]] uint32_t at(int x, int y) const {
      return data[static_cast<size_t>(y * width + x)] | 0xff000000u;
    }
  };
  Pixels render() {
    Pixels pixels;
    pixels.width = gtk_widget_get_width(overlay_);
    pixels.height = gtk_widget_get_height(overlay_);
    GdkPaintable* paintable = gtk_widget_paintable_new(overlay_);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, snapshot, pixels.width, pixels.height);
    g_object_unref(paintable);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    if (node == nullptr) return {};
    const graphene_rect_t viewport =
        GRAPHENE_RECT_INIT(0, 0, static_cast<float>(pixels.width), static_cast<float>(pixels.height));
    GdkTexture* texture = gsk_renderer_render_texture(
        gtk_native_get_renderer(gtk_widget_get_native(overlay_)), node, &viewport);
    gsk_render_node_unref(node);
    if (texture == nullptr) return {};
    pixels.data.resize(static_cast<size_t>(pixels.width * pixels.height));
    gdk_texture_download(texture, reinterpret_cast<guchar*>(pixels.data.data()),
                         static_cast<gsize>(pixels.width) * 4);
    g_object_unref(texture);
    return pixels;
  }

  // The child's page once it has loaded, shown (the flag reads true) and laid
  // out at `frame`, and drawn at least once there.
  std::shared_ptr<WebView> shown_child(Heard& heard, const Rect& frame, const std::vector<Rect>& covers,
                                       const std::shared_ptr<std::atomic<bool>>& loaded) {
    auto added = shell_->add_child_web_view(request("pane", "http://place.test/", heard));
    EXPECT_TRUE(added);
    if (!added) return nullptr;
    spin_until([&] { return heard.finished >= 1; });
    EXPECT_TRUE((*added)->place(frame, covers, loaded));
    return *added;
  }

  Rect bounds_of(const std::shared_ptr<WebView>& child) {
    graphene_rect_t bounds;
    if (!gtk_widget_compute_bounds(GTK_WIDGET(widget_of(child)), overlay_, &bounds)) return Rect{};
    return Rect{bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height};
  }

  std::optional<LoopbackServer> server_;
  std::optional<MainExecutor> executor_;
  std::optional<GtkShell> shell_;
  GtkWidget* window_ = nullptr;
  GtkWidget* overlay_ = nullptr;
  WebKitWebView* main_view_ = nullptr;
  std::shared_ptr<WebView> main_;
};

TEST_F(ChildViews, AreFindableAtOnceAndCarryOutWhatWasAskedBeforeTheyExisted) {
  Heard heard, closed_heard;
  std::shared_ptr<WebView> child;
  std::shared_ptr<WebView> closed;
  auto visible = std::make_shared<std::atomic<bool>>(true);
  // From another thread, before the main loop runs once.
  std::thread caller([&] {
    auto added = shell_->add_child_web_view(request("pane", "http://queued.test/page", heard));
    ASSERT_TRUE(added) << added.error();
    child = *added;
    EXPECT_EQ(shell_->find_web_view("pane"), child);
    EXPECT_TRUE(child->place(Rect{10, 20, 200, 100}, {}, visible));
    EXPECT_TRUE(child->reload());

    auto second = shell_->add_child_web_view(request("closed", "http://queued.test/closed", closed_heard));
    ASSERT_TRUE(second);
    closed = *second;
    EXPECT_TRUE(closed->close());
    EXPECT_EQ(shell_->find_web_view("closed"), nullptr);
  });
  caller.join();
  ASSERT_TRUE(child && closed);
  auto answer = evaluate(*child, "1 + 1");  // queued before the widget existed, too
  EXPECT_EQ(answer, "2");
  spin_until(
      [&] { return heard.finished >= 1 && gtk_widget_get_width(GTK_WIDGET(widget_of(child))) == 200; });

  graphene_rect_t bounds;
  ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(widget_of(child)), overlay_, &bounds));
  EXPECT_EQ((Rect{bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height}),
            (Rect{10, 20, 200, 100}));
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(widget_of(child))));
  EXPECT_EQ(child->current_url(), "http://queued.test/page");
  // The view closed before it was made never loads anything. A load that
  // must not happen has no event; its request would have reached the
  // server well within this time, as the pane's did.
  spin_for(300ms);
  EXPECT_FALSE(server_->was_asked("http://queued.test/closed"));
  EXPECT_EQ(closed_heard.loads.size(), 0u);
  EXPECT_EQ(evaluate(*closed, "1"), std::unexpected(std::string("the web view is gone")));

  // Refused: a label in use, a parent nobody knows, a store that is a path.
  Heard unused;
  EXPECT_FALSE(shell_->add_child_web_view(request("pane", "http://queued.test/", unused)));
  EXPECT_FALSE(shell_->add_child_web_view(request("main", "http://queued.test/", unused)));
  auto orphan = request("orphan", "http://queued.test/", unused);
  orphan.parent = closed;
  EXPECT_FALSE(shell_->add_child_web_view(std::move(orphan)));
  EXPECT_FALSE(shell_->add_child_web_view(request("path", "http://queued.test/", unused, "../../etc")));
  EXPECT_FALSE(main_->place(Rect{0, 0, 10, 10}, {}, visible));  // the main view stays where it is

  // Closing takes it out of the overlay.
  ASSERT_TRUE(child->close());
  spin_until([&] { return gtk_widget_get_last_child(overlay_) == GTK_WIDGET(main_view_); });
  EXPECT_EQ(gtk_widget_get_last_child(overlay_), GTK_WIDGET(main_view_));
}

TEST_F(ChildViews, FilterEveryNavigationAndOpenNoWindows) {
  Heard heard;
  auto added = shell_->add_child_web_view(request("pane", "http://nav.test/frames", heard));
  ASSERT_TRUE(added);
  auto child = *added;
  spin_until([&] { return heard.finished >= 1 && server_->was_asked("http://nav.test/frame"); });
  using Event = ChildWebViewRequest::LoadEvent;
  ASSERT_GE(heard.loads.size(), 2u);
  EXPECT_EQ(heard.loads[0], std::make_pair(Event::started, std::string("http://nav.test/frames")));
  EXPECT_EQ(heard.loads.back(), std::make_pair(Event::finished, std::string("http://nav.test/frames")));

  // Frames go through the filter as well; the refused one is never fetched.
  auto saw = [&](const std::string& url) {
    return std::find(heard.navigations.begin(), heard.navigations.end(), url) != heard.navigations.end();
  };
  EXPECT_TRUE(saw("http://nav.test/frames"));
  EXPECT_TRUE(saw("http://nav.test/frame"));
  EXPECT_TRUE(saw("http://nav.test/refused-frame"));
  EXPECT_FALSE(server_->was_asked("http://nav.test/refused-frame"));

  // A refused top-level navigation goes nowhere.
  ASSERT_TRUE(evaluate(*child, "location.href = '/refused-page'; 0"));
  spin_until([&] { return saw("http://nav.test/refused-page"); });
  spin_for(300ms);  // a fetch that must not happen: time for it to reach the server
  EXPECT_TRUE(saw("http://nav.test/refused-page"));
  EXPECT_FALSE(server_->was_asked("http://nav.test/refused-page"));
  EXPECT_EQ(child->current_url(), "http://nav.test/frames");

  // window.open and a link with a target are reported and open nothing.
  const guint toplevels = g_list_model_get_n_items(gtk_window_get_toplevels());
  ASSERT_TRUE(evaluate(*child, "window.open('/popup'); document.getElementById('tab').click(); 0"));
  spin_until([&] { return heard.new_windows.size() >= 2; });
  spin_for(300ms);  // windows and fetches that must not happen: time for them to show
  EXPECT_EQ(heard.new_windows, (std::vector<std::string>{"http://nav.test/popup", "http://nav.test/tab"}));
  EXPECT_FALSE(server_->was_asked("http://nav.test/popup"));
  EXPECT_FALSE(server_->was_asked("http://nav.test/tab"));
  EXPECT_EQ(g_list_model_get_n_items(gtk_window_get_toplevels()), toplevels);
}

TEST_F(ChildViews, ArePlacedWithCoversThatLetClicksThroughAndShownByTheFlag) {
  Heard heard;
  auto added = shell_->add_child_web_view(request("pane", "http://place.test/", heard));
  ASSERT_TRUE(added);
  auto child = *added;
  spin_until([&] { return heard.finished >= 1; });
  // Made hidden at the requested frame: everything reaches the main view.
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(widget_of(child))));
  EXPECT_EQ(pick(250, 150, child), Hit::main);

  auto loaded = std::make_shared<std::atomic<bool>>(false);
  const Rect frame{120, 80, 400, 300};
  const std::vector<Rect> covers = {{0, 0, 100, 50}, {300, 250, 100, 50}};
  ASSERT_TRUE(child->place(frame, covers, loaded));
  ASSERT_TRUE(testing_support::run_posted(*executor_));                // the placement was carried out
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(widget_of(child))));  // the flag read false

  loaded->store(true);
  ASSERT_TRUE(child->place(frame, covers, loaded));
  spin_until([&] { return gtk_widget_get_width(GTK_WIDGET(widget_of(child))) == 400; });
  graphene_rect_t bounds;
  ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(widget_of(child)), overlay_, &bounds));
  EXPECT_EQ((Rect{bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height}), frame);

  struct Case {
    double x, y;  // in the frame
    Hit hit;
  };
  const Case cases[] = {
      {200, 150, Hit::child},  // uncovered
      {10, 10, Hit::main},     // first cover
      {0, 10, Hit::main},      // its left edge belongs to it
      {10, 50, Hit::main},     // and so does its lower edge
      {100, 10, Hit::child},   // its right edge does not
      {10, 0, Hit::child},     // nor its upper edge
      {350, 280, Hit::main},   // second cover
  };
  for (const Case& c : cases)
    EXPECT_EQ(pick(frame.x + c.x, frame.y + c.y, child), c.hit) << c.x << ", " << c.y;
  EXPECT_EQ(pick(frame.x - 5, frame.y + 100, child), Hit::main);  // outside the frame

  // The child's page (red) is drawn only outside the covers, where the main
  // page (blue) shows through. Checked once the child's page fills the
  // frame at each uncovered spot: its web process sends the first frame at
  // this size some time after the placement.
  constexpr uint32_t red = 0xffff0000u, blue = 0xff0000ffu;
  struct Spot {
    int x, y;  // in the frame
    uint32_t colour;
  };
  const Spot spots[] = {{200, 150, red},  {50, 25, blue},  {150, 25, red},  {50, 75, red},
                        {350, 275, blue}, {250, 275, red}, {399, 299, blue}};
  auto colour = [&](const Pixels& pixels, const Spot& spot) {
    return pixels.at(static_cast<int>(frame.x) + spot.x, static_cast<int>(frame.y) + spot.y);
  };
  Pixels pixels;
  spin_until([&] {
    pixels = render();
    if (pixels.data.empty()) return false;
    for (const Spot& spot : spots)
      if (spot.colour == red && colour(pixels, spot) != red) return false;
    return true;
  });
  if (pixels.data.empty()) {
    ADD_FAILURE() << "the overlay could not be rendered";
  } else {
    for (const Spot& spot : spots)
      EXPECT_EQ(colour(pixels, spot), spot.colour) << std::hex << spot.x << ", " << spot.y;
  }

  // Without covers the whole frame is the child's; hidden again, none of it.
  // Each step is checked once the shell has carried it out and a frame has
  // laid out what it changed.
  auto carried_out = [&] {
    ASSERT_TRUE(testing_support::run_posted(*executor_));
    ASSERT_TRUE(testing_support::next_frame(overlay_));
  };
  ASSERT_TRUE(child->place(frame, {}, loaded));
  carried_out();
  EXPECT_EQ(pick(frame.x + 10, frame.y + 10, child), Hit::child);
  ASSERT_TRUE(child->hide());
  carried_out();
  EXPECT_EQ(pick(frame.x + 10, frame.y + 10, child), Hit::main);
  // Every placement shows or hides it by the flag as it reads then.
  ASSERT_TRUE(child->place(frame, {}, loaded));
  carried_out();
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(widget_of(child))));
  loaded->store(false);  // a WhatsApp page started loading
  ASSERT_TRUE(child->place(frame, {}, loaded));
  carried_out();
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(widget_of(child))));
  EXPECT_EQ(pick(frame.x + 10, frame.y + 10, child), Hit::main);
}

// The page's rectangle and covers are CSS pixels of the main page: at a zoom
// of 1.5 the pane and its covers are half as large again on screen, edges and
// all, and they follow a later change of the zoom without a new placement.
TEST_F(ChildViews, ArePlacedAtTheMainViewsZoom) {
  webkit_web_view_set_zoom_level(main_view_, 1.5);
  Heard heard;
  auto loaded = std::make_shared<std::atomic<bool>>(true);
  const Rect frame{100, 50, 200, 100};
  auto child = shown_child(heard, frame, {{20, 10, 40, 20}}, loaded);
  ASSERT_TRUE(child);
  spin_until([&] { return gtk_widget_get_width(GTK_WIDGET(widget_of(child))) == 300; });
  EXPECT_EQ(bounds_of(child), (Rect{150, 75, 300, 150}));

  // The cover is [30, 15, 60, 30] of the pane on screen, at 180, 90 in the
  // overlay.
  struct Case {
    std::string name;
    double x, y;
    Hit hit;
  };
  const Case cases[] = {
      {"inside", 200, 105, Hit::main},     {"left edge", 180, 105, Hit::main},
      {"lower edge", 200, 120, Hit::main}, {"right edge", 240, 105, Hit::child},
      {"upper edge", 200, 90, Hit::child}, {"left of it", 179, 105, Hit::child},
      {"below it", 200, 121, Hit::child},  {"where the unscaled cover would be", 172, 87, Hit::child},
  };
  for (const Case& c : cases) EXPECT_EQ(pick(c.x, c.y, child), c.hit) << c.name;

  webkit_web_view_set_zoom_level(main_view_, 1.0);
  spin_until([&] { return gtk_widget_get_width(GTK_WIDGET(widget_of(child))) == 200; });
  EXPECT_EQ(bounds_of(child), frame);
  EXPECT_EQ(pick(125, 65, child), Hit::main);
  EXPECT_EQ(pick(200, 105, child), Hit::child);
}

// A placement that changes nothing draws and lays out nothing; new covers
// draw the pane again without laying it out, a new position lays it out.
TEST_F(ChildViews, RepeatedPlacementsRedrawNothing) {
  unsigned layouts = 0;
  // Connected before the child's own handler, which ends the emission.
  g_signal_connect(overlay_, "get-child-position",
                   G_CALLBACK(+[](GtkOverlay*, GtkWidget*, GdkRectangle*, gpointer count) -> gboolean {
                     ++*static_cast<unsigned*>(count);
                     return FALSE;
                   }),
                   &layouts);
  Heard heard;
  auto loaded = std::make_shared<std::atomic<bool>>(true);
  const Rect frame{120, 80, 400, 300};
  const std::vector<Rect> covers = {{0, 0, 100, 50}};
  auto child = shown_child(heard, frame, covers, loaded);
  ASSERT_TRUE(child);
  WebKitWebView* view = widget_of(child);
  spin_until(
      [&] { return gtk_widget_get_width(GTK_WIDGET(view)) == 400 && child_view_draw_count(view) > 0; });
  // The page's first frames come from its web process with no event the
  // widget side sees; the count is taken after them.
  spin_for(500ms);
  const unsigned draws = child_view_draw_count(view), laid_out = layouts;
  ASSERT_GT(draws, 0u);

  for (int i = 0; i < 10; ++i) ASSERT_TRUE(child->place(frame, covers, loaded));
  ASSERT_TRUE(testing_support::run_posted(*executor_));
  // A redraw or layout that must not happen: time for several frames.
  spin_for(300ms);
  EXPECT_EQ(child_view_draw_count(view), draws);
  EXPECT_EQ(layouts, laid_out);

  ASSERT_TRUE(child->place(frame, {{0, 0, 100, 60}}, loaded));
  spin_until([&] { return child_view_draw_count(view) > draws; });
  EXPECT_GT(child_view_draw_count(view), draws);
  EXPECT_EQ(layouts, laid_out);

  ASSERT_TRUE(child->place(Rect{130, 80, 400, 300}, {{0, 0, 100, 60}}, loaded));
  spin_until([&] { return layouts > laid_out; });
  EXPECT_GT(layouts, laid_out);
  EXPECT_EQ(bounds_of(child), (Rect{130, 80, 400, 300}));
}

TEST_F(ChildViews, KeepEachDataStoreInItsOwnFoldersWithItsOwnCookies) {
  const std::string one = "0123abcd-0000-4000-8000-00000000000a";
  const std::string two = "0123abcd-0000-4000-8000-00000000000b";
  auto load = [&](const std::string& label, const std::string& url, std::optional<std::string> store) {
    auto heard = std::make_shared<Heard>();
    auto r = request(label, url, *heard, std::move(store));
    r.page_load = [heard](ChildWebViewRequest::LoadEvent event, std::string_view) {
      if (event == ChildWebViewRequest::LoadEvent::finished) ++heard->finished;
    };
    auto view = shell_->add_child_web_view(std::move(r));
    EXPECT_TRUE(view);
    spin_until([&] { return heard->finished >= 1; });
    return *view;
  };
  auto body = [&](const std::shared_ptr<WebView>& view) {
    return evaluate(*view, "document.body.textContent");
  };

  auto a = load("a", "http://cookies.test/set?v=one", one);
  EXPECT_EQ(body(load("b", "http://cookies.test/show", two)), "\"\"");
  EXPECT_EQ(body(load("a-again", "http://cookies.test/show", one)), "\"k=one\"");  // the same store
  EXPECT_EQ(body(load("none", "http://cookies.test/show", std::nullopt)), "\"\"");

  const std::filesystem::path data =
      std::filesystem::path(g_get_user_data_dir()) / std::string(config::app_id);
  const std::filesystem::path cache =
      std::filesystem::path(g_get_user_cache_dir()) / std::string(config::app_id);
  for (const std::string& id : {one, two}) {
    EXPECT_TRUE(std::filesystem::is_directory(data / id)) << id;
    EXPECT_TRUE(std::filesystem::is_directory(cache / id)) << id;
  }
  spin_until([&] { return std::filesystem::exists(data / one / "cookies.sqlite"); });
  EXPECT_TRUE(std::filesystem::exists(data / one / "cookies.sqlite"));
  // The ephemeral store left nothing beside the two.
  size_t folders = 0;
  for (const auto& entry : std::filesystem::directory_iterator(data)) folders += entry.is_directory() ? 1 : 0;
  EXPECT_EQ(folders, 2u);
}

}  // namespace
}  // namespace korvel::shell
