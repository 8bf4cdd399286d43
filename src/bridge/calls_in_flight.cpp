#include "bridge/calls_in_flight.hpp"

#include <utility>
#include <vector>

namespace korvel {

std::uint64_t CallsInFlight::track(Answer answer) {
  std::lock_guard lock(mutex_);
  const std::uint64_t ticket = next_++;
  calls_.emplace(ticket, std::move(answer));
  return ticket;
}

void CallsInFlight::done(std::uint64_t ticket) {
  Answer finished;
  {
    std::lock_guard lock(mutex_);
    auto it = calls_.find(ticket);
    if (it == calls_.end()) return;
    finished = std::move(it->second);
    calls_.erase(it);
  }
  // Freed outside the lock: what the answer holds may end with it.
}

void CallsInFlight::answer_all(std::string_view message) {
  std::map<std::uint64_t, Answer> taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(calls_);
  }
  const CommandResult rejection = std::unexpected(std::string(message));
  for (auto& [ticket, answer] : taken)
    if (answer) answer(rejection);
}

std::size_t CallsInFlight::size() const {
  std::lock_guard lock(mutex_);
  return calls_.size();
}

}  // namespace korvel
