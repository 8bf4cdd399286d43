#pragma once

// How soon a web view whose web process ended loads its page again. A page
// that brings its process down every time it loads (it runs out of memory,
// or meets an engine fault) would otherwise spin the machine in a loop of
// crashes and reloads: the first few in a while reload at once, later ones
// wait longer each time, up to a limit.

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace korvel {

class ReloadPacing {
 public:
  using Clock = std::chrono::steady_clock;

  // Terminations further back than this no longer count.
  static constexpr std::chrono::seconds window{60};
  // This many terminations within the window reload at once.
  static constexpr int immediate = 2;
  // The longest wait.
  static constexpr std::chrono::milliseconds longest{30000};

  // The wait before reloading after a termination at `now`: none for the
  // first `immediate` within the window, then 2 s, doubling, up to `longest`.
  [[nodiscard]] std::chrono::milliseconds after_termination(Clock::time_point now);

 private:
  std::deque<Clock::time_point> recent_;
};

// The address the main window loads again after its web process ended:
// the ERP page it showed, fetched anew (a reload could post a form a second
// time), or the start address when it showed no ERP page that can be
// fetched again (nothing yet, or a blob: of a page that is gone).
[[nodiscard]] std::string address_after_termination(std::optional<std::string_view> shown);

}  // namespace korvel
