// The command whatsapp_bind: the workspace page exchanges a ticket from the
// ERP server for a leased profile under which the pane may be shown.

#include "whatsapp_browser/bind.hpp"

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "whatsapp_browser/browser_pane.hpp"

namespace korvel::whatsapp_browser {

namespace {

namespace m = contract::messages;
constexpr std::string_view caller_refused = m::bind_caller_refused;
constexpr std::string_view service_unavailable = m::bind_service_unavailable;
constexpr std::string_view session_expired = m::bind_session_expired;
constexpr std::string_view answer_unreadable = m::bind_answer_unreadable;
constexpr std::string_view profile_invalid = m::bind_profile_invalid;
constexpr std::string_view lease_invalid = m::bind_lease_invalid;
constexpr std::string_view left_workspace = m::bind_left_workspace;
constexpr std::string_view browser_failed = m::browser_failed;
constexpr std::string_view session_switched = m::bind_session_switched;
constexpr std::string_view close_failed = m::bind_close_failed;

constexpr std::size_t ticket_length = contract::ticket_length;
constexpr std::size_t profile_length = 32;
constexpr std::uint64_t shortest_lease_ms = 30000;
constexpr std::uint64_t longest_lease_ms = 120000;

bool is_lower_hex(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

CommandResult refuse(std::string_view message) { return std::unexpected(std::string(message)); }

struct Grant {
  std::string profile;
  std::uint64_t lease_ms;
};

// The server's answer, checked in the order the page is told about it.
std::expected<Grant, std::string_view> read_answer(const ExchangeResult& result) {
  if (!result) return std::unexpected(service_unavailable);
  if (result->status < 200 || result->status > 299) return std::unexpected(session_expired);
  if (!result->body) return std::unexpected(answer_unreadable);
  const nlohmann::json answer = nlohmann::json::parse(*result->body, nullptr, /*allow_exceptions=*/false);
  if (answer.is_discarded()) return std::unexpected(answer_unreadable);

  if (!answer.is_object()) return std::unexpected(profile_invalid);
  auto profile = answer.find("profile");
  if (profile == answer.end() || !profile->is_string()) return std::unexpected(profile_invalid);
  const auto& profile_text = profile->get_ref<const std::string&>();
  if (!is_lower_hex(profile_text, profile_length)) return std::unexpected(profile_invalid);

  // Only a JSON integer counts: 60000.0 or 6e4 are numbers with a fraction or
  // an exponent, and are refused like a string would be.
  auto lease = answer.find("leaseMs");
  if (lease == answer.end() || !lease->is_number_integer()) return std::unexpected(lease_invalid);
  if (!lease->is_number_unsigned()) return std::unexpected(lease_invalid);  // negative
  const auto lease_ms = lease->get<std::uint64_t>();
  if (lease_ms < shortest_lease_ms || lease_ms > longest_lease_ms) return std::unexpected(lease_invalid);

  return Grant{.profile = profile_text, .lease_ms = lease_ms};
}

std::string_view commit_message(BrowserPane::CommitError error) {
  switch (error) {
    case BrowserPane::CommitError::released:
      return session_switched;
    case BrowserPane::CommitError::close_failed:
      return close_failed;
    case BrowserPane::CommitError::unusable:
      break;
  }
  return browser_failed;
}

}  // namespace

Task<CommandResult> whatsapp_bind(CommandContext context, WhatsappBindArgs args) {
  App& app = context.app;
  const std::shared_ptr<WebView>& caller = context.caller;
  if (caller == nullptr || !is_workspace(*caller) || !is_lower_hex(args.ticket, ticket_length))
    co_return refuse(caller_refused);

  std::shared_ptr<BrowserPane> pane = app.state.get<BrowserPane>();
  if (pane == nullptr) co_return refuse(browser_failed);

  // A release from now on makes the answer stale, however it turns out. The
  // generation is read as a step of the pane, so a release queued before
  // this bind (by a navigation away, say) has already counted.
  auto read = [](PaneState& state) { return state.generation(); };
  auto reading = pane->in_order(read);
  const auto snapshot = co_await std::move(reading);
  if (!snapshot) co_return refuse(browser_failed);

  // No lock is held while the server is asked.
  Task<ExchangeResult> request = pane->exchange().post(app, args.ticket);
  const ExchangeResult result = co_await std::move(request);
  auto grant = read_answer(result);
  if (!grant) co_return refuse(grant.error());

  const LeaseInstant expires = pane->clock().now() + std::chrono::milliseconds(grant->lease_ms);

  if (!is_workspace(*caller)) co_return refuse(left_workspace);

  auto committing =
      pane->commit(app, *snapshot, Lease{.profile = std::move(grant->profile), .expires = expires});
  const auto committed = co_await std::move(committing);
  if (!committed) co_return refuse(commit_message(committed.error()));
  co_return Json(nullptr);
}

}  // namespace korvel::whatsapp_browser
