#include "main/site_permissions.hpp"

namespace korvel {

PermissionMemory::Step PermissionMemory::request(std::string_view profile, SitePermission kind) {
  auto known = states_.find(profile);
  if (known == states_.end())
    known = states_.emplace(std::string(profile), std::map<SitePermission, State>{}).first;
  auto [state, inserted] = known->second.try_emplace(kind, State::asking);
  if (inserted) return Step::ask;
  switch (state->second) {
    case State::allowed:
      return Step::allow;
    case State::denied:
      return Step::deny;
    case State::asking:
      break;
  }
  return Step::wait;
}

void PermissionMemory::answer(std::string_view profile, SitePermission kind, bool allowed) {
  auto known = states_.find(profile);
  if (known == states_.end())
    known = states_.emplace(std::string(profile), std::map<SitePermission, State>{}).first;
  known->second[kind] = allowed ? State::allowed : State::denied;
}

void PermissionMemory::abandon(std::string_view profile, SitePermission kind) {
  auto known = states_.find(profile);
  if (known == states_.end()) return;
  // Only an open question goes; an answer given meanwhile stays.
  if (auto state = known->second.find(kind); state != known->second.end() && state->second == State::asking)
    known->second.erase(state);
}

std::string permission_question(std::string_view requester, SitePermission kind, Translate translate) {
  // TRANSLATORS: {} is the name of the site or product that asks.
  const std::string_view form = translated(
      translate, kind == SitePermission::notifications ? N_("{} 请求发送通知") : N_("{} 请求使用麦克风"));
  std::string text;
  const auto at = form.find("{}");
  if (at == std::string_view::npos) return std::string(requester) + " " + std::string(form);
  text.append(form.substr(0, at)).append(requester).append(form.substr(at + 2));
  return text;
}

}  // namespace korvel
