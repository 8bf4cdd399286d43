// The command whatsapp_view: the workspace page shows, hides, reloads or gives
// up the pane, and says where it goes.

#include "whatsapp_browser/view.hpp"

#include <cmath>
#include <nlohmann/json.hpp>
#include <string_view>

#include "config.hpp"
#include "foundation/erp.hpp"
#include "foundation/origin.hpp"
#include "whatsapp_browser/browser_pane.hpp"
#include "whatsapp_browser/user_agent.hpp"

namespace korvel::whatsapp_browser {

namespace {

namespace m = contract::messages;
constexpr std::string_view caller_refused = m::view_caller_refused;
constexpr std::string_view browser_failed = m::browser_failed;
constexpr std::string_view lease_required = m::view_lease_required;
constexpr std::string_view unknown_action = m::view_unknown_action;
constexpr std::string_view geometry_invalid = m::view_geometry_invalid;
constexpr std::string_view covers_invalid = m::view_covers_invalid;
constexpr std::string_view address_invalid = m::view_address_invalid;
constexpr std::string_view profile_invalid = m::view_profile_invalid;

CommandResult refuse(std::string_view message) { return std::unexpected(std::string(message)); }

bool within(double value, double low, double high) {
  return std::isfinite(value) && value >= low && value <= high;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool whatsapp_origin(const url::Url& url) {
  // A blob URL has the origin of the page that made it but is no page of the
  // pane: only the URL's own scheme counts.
  return url.protocol() == "https:" && has_origin_without_credentials(url, config::whatsapp_origin);
}

bool whatsapp_origin(std::string_view url_text) {
  auto url = url::parse(url_text);
  return url && whatsapp_origin(*url);
}

std::optional<std::array<std::uint8_t, 16>> data_store_identifier(std::string_view profile) {
  std::array<std::uint8_t, 16> bytes{};
  if (profile.size() < 2 * bytes.size()) return std::nullopt;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int high = hex_digit(profile[2 * i]), low = hex_digit(profile[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return bytes;
}

std::string uuid_text(const std::array<std::uint8_t, 16>& identifier) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < identifier.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += digits[identifier[i] >> 4];
    text += digits[identifier[i] & 0xF];
  }
  return text;
}

std::string load_event_script(bool loaded) {
  // The name is the contract's, quoted as a JavaScript string.
  return "window.dispatchEvent(new CustomEvent(" + nlohmann::json(contract::whatsapp_load_event).dump() +
         ",{detail:" + (loaded ? "true" : "false") + "}))";
}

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

namespace {

// Tells the ERP page that WhatsApp Web started (false) or finished (true)
// loading, if the page is still there.
void tell_page(const std::weak_ptr<WebView>& main, bool loaded) {
  if (auto page = main.lock())
    page->evaluate(load_event_script(loaded), WebView::ResultForm::json, [](WebView::ScriptResult) {});
}

// The view actions but "release", as one step of the pane.
CommandResult act(PaneState& state, const std::shared_ptr<BrowserPane>& pane, const CommandContext& context,
                  WhatsappViewArgs& args) {
  const std::shared_ptr<WebView> view = state.view();

  // Hiding needs no lease: a page that lost its lease can still get the pane
  // out of the way.
  if (args.action == "hide") {
    if (view == nullptr) return Json(false);
    if (auto hidden = view->hide(); !hidden) return std::unexpected(hidden.error());
    return Json(false);
  }

  // Read once: the lease may lapse while the action goes on, and the pane is
  // made for the profile that was checked.
  const std::optional<std::string> profile = state.live_profile();
  if (!profile || !is_workspace(*context.caller)) return refuse(lease_required);

  if (args.action == "reload") {
    // The pane stays hidden until the page shows it again after the reload.
    state.set_page_loaded(false);
    state.set_page_gone(false);
    if (view != nullptr) {
      if (auto hidden = view->hide(); !hidden) return std::unexpected(hidden.error());
      if (auto reloaded = view->reload(); !reloaded) return std::unexpected(reloaded.error());
    }
    return Json(false);
  }

  if (args.action != "show") return refuse(unknown_action);

  // Geometry only after the lease and the workspace, so an unbound page hears
  // about the lease even when its rectangle is wrong too.
  if (!valid_geometry(args.x, args.y, args.width, args.height)) return refuse(geometry_invalid);
  if (args.covers && !valid_covers(*args.covers, *args.width, *args.height)) return refuse(covers_invalid);

  const Rect frame{*args.x, *args.y, *args.width, *args.height};
  std::vector<Rect> covers;
  if (args.covers)
    for (const auto& [x, y, w, h] : *args.covers) covers.push_back(Rect{x, y, w, h});

  // An existing pane is placed and answers whether its page had loaded
  // before this placement. A pane whose web process ended is loaded again
  // first, and stays hidden until it has loaded, as after "reload".
  if (view != nullptr) {
    const bool was_loaded = state.page_loaded();
    if (state.page_gone()) {
      if (auto reloaded = view->reload(); !reloaded)
        return std::unexpected(reloaded.error());  // tried again next time
      state.set_page_gone(false);
    }
    if (auto placed = view->place(frame, std::move(covers), state.page_loaded_flag()); !placed)
      return std::unexpected(placed.error());
    return Json(was_loaded);
  }

  // The first "show" of a lease makes the pane, hidden until its page has
  // loaded.
  const std::string root = std::string(config::whatsapp_origin) + "/";
  auto root_url = url::parse(root);
  if (!root_url) return refuse(address_invalid);

  ChildWebViewRequest request;
  request.label = std::string(pane_label);
  request.url = root_url->href();
  request.parent = context.caller;
  request.frame = frame;
  request.media = true;
  request.allow_navigation = [](std::string_view url) { return whatsapp_origin(url); };
  // A document a customer sent can be saved; nothing from anywhere else.
  request.allow_download = [](std::string_view url) { return whatsapp_origin(url); };
  request.site_name = "WhatsApp Web";
  // The page's events become steps of the pane, after whatever was queued
  // before them; an event of a pane closed since changes nothing. The ERP
  // page that made the pane hears each of them.
  const std::uint64_t number = state.next_view_number();
  const std::weak_ptr<BrowserPane> weak_pane = pane;
  const std::weak_ptr<WebView> main = context.caller;
  request.page_load = [weak_pane, number, main](ChildWebViewRequest::LoadEvent event, std::string_view url) {
    if (!whatsapp_origin(url)) return;
    const bool finished = event == ChildWebViewRequest::LoadEvent::finished;
    if (auto pane = weak_pane.lock())
      pane->queue([number, finished, main](PaneState& state) {
        if (!state.is_current_view(number)) return;
        state.set_page_loaded(finished);
        tell_page(main, finished);
      });
  };
  // A pane whose web process ended has no page: the ERP page hears that
  // WhatsApp is not loaded, and the next "show" loads it again.
  request.page_gone = [weak_pane, number, main] {
    if (auto pane = weak_pane.lock())
      pane->queue([number, main](PaneState& state) {
        if (!state.is_current_view(number)) return;
        state.set_page_loaded(false);
        state.set_page_gone(true);
        tell_page(main, false);
      });
  };

  auto identifier = data_store_identifier(*profile);
  if (!identifier) return refuse(profile_invalid);
  // Where the platform keeps web data per profile the sign-in outlives the
  // pane; elsewhere nothing of it does.
  if (supports_profile_stores()) request.data_store = uuid_text(*identifier);
  if (args.user_agent) request.user_agent = safari_user_agent(*args.user_agent);

  auto made = context.app.shell.add_child_web_view(std::move(request));
  if (!made) return std::unexpected(made.error());
  state.keep_view(*made);
  if (auto placed = (*made)->place(frame, std::move(covers), state.page_loaded_flag()); !placed)
    return std::unexpected(placed.error());
  return Json(false);
}

}  // namespace

Task<CommandResult> whatsapp_view(CommandContext context, WhatsappViewArgs args) {
  App& app = context.app;
  // Only the origin matters here; the workspace path is looked at once the
  // action needs a lease.
  if (context.caller == nullptr || !main_window_erp_page(*context.caller)) co_return refuse(caller_refused);

  std::shared_ptr<BrowserPane> pane = app.state.get<BrowserPane>();
  if (pane == nullptr) co_return refuse(browser_failed);

  // Giving the pane up needs nothing else, and answers once it is done.
  if (args.action == "release") {
    auto releasing = pane->release();
    co_await std::move(releasing);
    co_return Json(false);
  }

  auto step = [&](PaneState& state) { return act(state, pane, context, args); };
  auto acting = pane->in_order(step);
  auto acted = co_await std::move(acting);
  if (!acted) co_return refuse(browser_failed);
  co_return std::move(*acted);
}

}  // namespace korvel::whatsapp_browser
