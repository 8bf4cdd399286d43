// The command whatsapp_view: the workspace page shows, hides, reloads or gives
// up the pane, and says where it goes.

#include "whatsapp_browser/view.hpp"

#include <cmath>
#include <string_view>

#include "foundation/erp.hpp"
#include "whatsapp_browser/browser_pane.hpp"
#include "whatsapp_browser/commands.hpp"

namespace korvel::whatsapp_browser {

namespace {

constexpr std::string_view caller_refused = "当前窗口无法访问 WhatsApp 浏览器。";
constexpr std::string_view browser_failed = "浏览器操作失败";
constexpr std::string_view lease_required = "需要岚舟外贸工具 会话授权。";
constexpr std::string_view unknown_action = "无法识别浏览器操作。";
constexpr std::string_view geometry_invalid = "WhatsApp 显示区域尺寸无效。";
constexpr std::string_view covers_invalid = "WhatsApp 覆盖区域无效。";

CommandResult refuse(std::string_view message) { return std::unexpected(std::string(message)); }

bool within(double value, double low, double high) {
  return std::isfinite(value) && value >= low && value <= high;
}

}  // namespace

bool valid_geometry(std::optional<double> x, std::optional<double> y, std::optional<double> width,
                    std::optional<double> height) {
  if (!x || !y || !width || !height) return false;
  // -0 compares equal to 0, so it passes as the page's left or top edge.
  return within(*x, 0, max_extent) && within(*y, 0, max_extent) && within(*width, min_size, max_extent) &&
         within(*height, min_size, max_extent);
}

bool valid_covers(const std::vector<std::array<double, 4>>& covers, double width, double height) {
  if (covers.size() > max_covers) return false;
  for (const auto& [x, y, w, h] : covers) {
    for (double v : {x, y, w, h})
      if (!std::isfinite(v) || v < 0) return false;
    if (x + w > width + cover_slack || y + h > height + cover_slack) return false;
  }
  return true;
}

Task<CommandResult> whatsapp_view(CommandContext context, WhatsappViewArgs args) {
  App& app = context.app;
  // Only the origin matters here; the workspace path is looked at once the
  // action needs a lease.
  if (context.caller == nullptr || !main_window_erp_page(*context.caller)) co_return refuse(caller_refused);

  std::shared_ptr<BrowserPane> pane = app.state.get<BrowserPane>();
  if (pane == nullptr) co_return refuse(browser_failed);

  // Giving the pane up needs nothing else: release takes the lock itself.
  if (args.action == "release") {
    pane->release(app);
    co_return Json(false);
  }

  // Taken in a statement of its own: g++ 12 destroys temporaries made inside
  // a co_await expression twice.
  auto acquiring = pane->operation_lock().acquire();
  auto operation = co_await std::move(acquiring);
  if (!operation) co_return refuse(browser_failed);
  std::shared_ptr<WebView> view = app.shell.find_web_view(pane_label);

  // Hiding needs no lease: a page that lost its lease can still get the pane
  // out of the way.
  if (args.action == "hide") {
    if (view == nullptr) co_return Json(false);
    if (auto hidden = view->hide(); !hidden) co_return std::unexpected(hidden.error());
    co_return Json(false);
  }

  if (!pane->profile() || !is_workspace(*context.caller)) co_return refuse(lease_required);

  if (args.action == "reload") {
    // The pane stays hidden until the page shows it again after the reload.
    pane->page_loaded()->store(false);
    if (view != nullptr) {
      if (auto hidden = view->hide(); !hidden) co_return std::unexpected(hidden.error());
      if (auto reloaded = view->reload(); !reloaded) co_return std::unexpected(reloaded.error());
    }
    co_return Json(false);
  }

  if (args.action != "show") co_return refuse(unknown_action);

  // Geometry only after the lease and the workspace, so an unbound page hears
  // about the lease even when its rectangle is wrong too.
  if (!valid_geometry(args.x, args.y, args.width, args.height)) co_return refuse(geometry_invalid);
  if (args.covers && !valid_covers(*args.covers, *args.width, *args.height)) co_return refuse(covers_invalid);

  // Creating and placing the pane web view comes with the pane itself.
  co_return std::unexpected(std::string("showing the WhatsApp pane is not built yet"));
}

}  // namespace korvel::whatsapp_browser
