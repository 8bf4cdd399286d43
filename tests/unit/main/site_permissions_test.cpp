#include "main/site_permissions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvel {
namespace {

using Step = PermissionMemory::Step;
constexpr auto notifications = SitePermission::notifications;
constexpr auto microphone = SitePermission::microphone;

// One thing done to the memory: a request (with the step it must answer),
// an answer or an abandoned question.
struct Event {
  enum { request, allow, deny, abandon } what;
  std::string profile;
  SitePermission kind;
  Step expected = Step::ask;  // requests only
};

struct Story {
  const char* name;
  std::vector<Event> events;
};

TEST(PermissionMemory, AsksOncePerProfileAndKindAndRemembersTheAnswer) {
  const std::vector<Story> stories = {
      {"an allowed kind is allowed from then on, and only for that profile and kind",
       {{Event::request, "a", notifications, Step::ask},
        {Event::request, "a", notifications, Step::wait},
        {Event::allow, "a", notifications},
        {Event::request, "a", notifications, Step::allow},
        {Event::request, "a", microphone, Step::ask},
        {Event::request, "b", notifications, Step::ask},
        {Event::request, "main", notifications, Step::ask}}},
      {"a refusal is remembered as well",
       {{Event::request, "a", microphone, Step::ask},
        {Event::deny, "a", microphone},
        {Event::request, "a", microphone, Step::deny},
        {Event::request, "a", notifications, Step::ask}}},
      {"a question closed without an answer is asked again",
       {{Event::request, "a", microphone, Step::ask},
        {Event::abandon, "a", microphone},
        {Event::request, "a", microphone, Step::ask},
        {Event::allow, "a", microphone},
        {Event::request, "a", microphone, Step::allow}}},
      {"closing a question that has its answer changes nothing",
       {{Event::request, "a", notifications, Step::ask},
        {Event::deny, "a", notifications},
        {Event::abandon, "a", notifications},
        {Event::abandon, "never-asked", notifications},
        {Event::request, "a", notifications, Step::deny},
        {Event::request, "never-asked", notifications, Step::ask}}},
      {"profiles are compared exactly",
       {{Event::request, "0123abcd-0000-4000-8000-00000000000a", notifications, Step::ask},
        {Event::allow, "0123abcd-0000-4000-8000-00000000000a", notifications},
        {Event::request, "0123ABCD-0000-4000-8000-00000000000A", notifications, Step::ask},
        {Event::request, "", notifications, Step::ask}}},
  };
  for (const Story& story : stories) {
    PermissionMemory memory;
    for (size_t i = 0; i < story.events.size(); ++i) {
      const Event& e = story.events[i];
      switch (e.what) {
        case Event::request:
          EXPECT_EQ(memory.request(e.profile, e.kind), e.expected) << story.name << ", event " << i;
          break;
        case Event::allow:
        case Event::deny:
          memory.answer(e.profile, e.kind, e.what == Event::allow);
          break;
        case Event::abandon:
          memory.abandon(e.profile, e.kind);
          break;
      }
    }
  }
}

TEST(PermissionQuestion, NamesWhoAsksAndForWhat) {
  EXPECT_EQ(permission_question("WhatsApp Web", microphone), "WhatsApp Web 请求使用麦克风");
  EXPECT_EQ(permission_question("WhatsApp Web", notifications), "WhatsApp Web 请求发送通知");
  EXPECT_EQ(permission_question("岚舟外贸工具", notifications), "岚舟外贸工具 请求发送通知");
  // Through a catalog, the name goes where the translation puts it.
  const Translate english = [](const char* text) -> const char* {
    return std::string_view(text) == "{} 请求发送通知" ? "{} wants to send notifications"
                                                       : "Allow {} to record?";
  };
  EXPECT_EQ(permission_question("WhatsApp Web", notifications, english),
            "WhatsApp Web wants to send notifications");
  EXPECT_EQ(permission_question("WhatsApp Web", microphone, english), "Allow WhatsApp Web to record?");
}

}  // namespace
}  // namespace korvel
