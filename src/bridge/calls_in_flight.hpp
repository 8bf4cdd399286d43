#pragma once

// The page calls of one web view that have not been answered yet. When the
// view's page is gone (its web process ended), each of them is answered at
// once with a rejection instead of waiting for its command, so no promise of
// the old page and no engine object is left waiting on it.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "foundation/command.hpp"
#include "foundation/page_contract.hpp"

namespace korvel {

// What a page call's promise rejects with when the page that made it went
// away before the answer came.
inline constexpr std::string_view page_gone_message = contract::messages::page_gone;

// Every member may be called from any thread.
class CallsInFlight {
 public:
  using Answer = std::function<void(const CommandResult&)>;

  // Tracks a call until `done` with its ticket; `answer` is how to answer it.
  [[nodiscard]] std::uint64_t track(Answer answer);
  // The call was answered; it is no longer tracked.
  void done(std::uint64_t ticket);
  // Answers every call still tracked with `message` and stops tracking them.
  // The answers are given outside the lock, so an answer may call `done`.
  void answer_all(std::string_view message);

  [[nodiscard]] std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::uint64_t next_ = 0;
  std::map<std::uint64_t, Answer> calls_;
};

}  // namespace korvel
