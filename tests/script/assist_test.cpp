// The assist script on the WhatsApp-like fixture page in a real web view,
// for both page shapes: "classic" (wire ids name the chat in data-id) and
// "2026" (data-id holds the bare message key; no attribute names the chat).

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "chat_test.hpp"

namespace korvel::assist_testing {
namespace {

using nlohmann::json;
using shell::testing_support::spin_for;
using shell::testing_support::spin_until;

class Assist : public ChatTest {
 protected:
  void open_chat(const json& chat) { run("fixture.openChat(" + chat.dump() + ");"); }
  // A snapshot that does not watch playback (ChatTest's does).
  json snapshot() { return assist("snapshot"); }
};

INSTANTIATE_TEST_SUITE_P(Shapes, Assist, testing::Values("classic", "2026"),
                         [](const auto& info) { return "shape_" + info.param; });

// A chat of one contact whose messages come with message keys.
json keyed_chat(const std::string& label, const std::string& chat_id, const std::string& phone = "") {
  return {{"label", label},
          {"chatId", chat_id},
          {"phone", phone},
          {"messages",
           {{{"out", true}, {"key", "3EB0000000000000AA01"}, {"text", "Hello"}},
            {{"out", false}, {"key", "3EB0000000000000AA02"}, {"text", "Hi there"}}}}};
}

// A chat whose messages carry no id at all.
json unkeyed_chat(const std::string& label) {
  return {{"label", label},
          {"messages",
           {{{"out", false}, {"key", nullptr}, {"text", "one"}},
            {{"out", true}, {"key", nullptr}, {"text", "two"}}}}};
}

TEST_P(Assist, AnotherOriginAnswersUnavailableAndTouchesNothing) {
  ASSERT_TRUE(page_->load("?state=chat&shape=" + GetParam(), "https://other.example"));
  page_->run("window.__korvelContactLookup = 'kept';");
  for (const char* action :
       {"login-status", "logout-status", "logout", "voice-attachment-status", "snapshot", "fill",
        "translate-draft", "annotate", "attach", "audio", "video-chunk", "prepare-voice-note"}) {
    EXPECT_EQ(assist(action), json({{"status", "unavailable"}})) << action;
  }
  EXPECT_EQ(page_->run("return window.__korvelContactLookup"), "kept");
  EXPECT_EQ(page_->run("return window.__nobrelLogoutStatus ?? null"), nullptr);
  EXPECT_TRUE(log().empty());
}

TEST_P(Assist, LoginStatusReadsTheScreenAndTheSignInScreenDropsTheLookup) {
  struct Case {
    const char* state;
    const char* status;
  };
  const Case cases[] = {
      {"loading", "checking"},       // nothing of WhatsApp's yet
      {"qr", "signed-out"},          // the QR code
      {"phone-link", "signed-out"},  // only the phone-number link
      {"chats", "signed-in"},        // the chat list
      {"chat", "signed-in"},
  };
  for (const char* lang : {"en", "zh-Hans", "zh-Hant"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(lang) + " " + c.state);
      load({{"state", c.state}, {"lang", lang}});
      page_->run("window.__korvelContactLookup = { jid: 'x' };");
      EXPECT_EQ(status("login-status"), c.status);
      bool dropped = page_->run("return !('__korvelContactLookup' in window)").get<bool>();
      EXPECT_EQ(dropped, std::string(c.status) == "signed-out");
    }
  }
}

TEST_P(Assist, ChatIdentityFromWireIdsAndLabels) {
  struct Case {
    const char* what;
    json chat;
    const char* jid;    // in the classic shape
    const char* phone;  // "" when none
    bool keyed;         // the messages have keys (in 2026: a keyed chat without a jid)
  };
  const Case cases[] = {
      {"13-digit individual account, c.us", keyed_chat("Maria Garcia", "4915123456789@c.us"),
       "4915123456789@c.us", "4915123456789", true},
      {"individual account, wire server tag", keyed_chat("Maria Garcia", "4915123456789@s.whatsapp.net"),
       "4915123456789@s.whatsapp.net", "4915123456789", true},
      {"group", keyed_chat("Buyers", "120363040000000000@g.us"), "120363040000000000@g.us", "", true},
      {"plus, 13 digits, spaces and a hyphen", unkeyed_chat("+49 1512 345-6789"), "4915123456789@c.us",
       "4915123456789", false},
      {"direction marks around the number", unkeyed_chat("\u202a+86 138 0013 8000\u202c"),
       "8613800138000@c.us", "8613800138000", false},
      {"leading 0", unkeyed_chat("+049 1512 3456789"), "", "", false},
      {"fewer than 7 digits", unkeyed_chat("+49 1512"), "", "", false},
      {"no plus sign", unkeyed_chat("4915123456789"), "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    load({{"state", "chats"}});
    open_chat(c.chat);
    const std::string label = c.chat["label"];
    // The 2026 page names no chat: a keyed chat is known by its label until
    // the contact's number is read.
    const std::string jid = classic() || !c.keyed ? c.jid : "";
    const std::string key = jid + "|" + label;
    json answer = snapshot();
    EXPECT_EQ(answer["status"], "active");
    EXPECT_EQ(answer["jid"], jid);
    EXPECT_EQ(answer["key"], key);
    EXPECT_EQ(answer["label"], label);
    if (jid.empty() || std::string(c.phone).empty())
      EXPECT_FALSE(answer.contains("phoneNumber")) << answer;
    else
      EXPECT_EQ(answer["phoneNumber"], c.phone);
    // The key the snapshot reported is the one actions accept.
    EXPECT_EQ(status("audio", {{"key", key}}), "unavailable");
    EXPECT_EQ(status("audio", {{"key", "0@c.us|" + label}}), "chat-changed");
  }
}

TEST_P(Assist, ContactNumberFromTheContactInfoPanel) {
  // Classic: a private id, so the number must come from the panel. 2026: no
  // id at all, and the panel shows the number under the name.
  load({{"state", "chats"}});
  open_chat(keyed_chat("Maria Garcia", "98765432109876@lid", "+49 1512 3456789"));
  const std::string jid = classic() ? "98765432109876@lid" : "";
  json first = snapshot();
  EXPECT_EQ(first["jid"], jid);
  EXPECT_FALSE(first.contains("phoneNumber"));
  EXPECT_EQ(log(), std::vector<std::string>{"contact-info"});  // opened once
  // Requests other than snapshots neither read nor open the panel.
  EXPECT_EQ(status("audio", {{"key", jid + "|Maria Garcia"}}), "unavailable");
  EXPECT_EQ(log(), std::vector<std::string>{"contact-info"});

  json second = snapshot();
  EXPECT_EQ(second["phoneNumber"], "4915123456789");
  const std::string resolved = classic() ? jid : "4915123456789@c.us";
  EXPECT_EQ(second["jid"], resolved);
  EXPECT_EQ(second["key"], resolved + "|Maria Garcia");
  EXPECT_EQ(log(),
            (std::vector<std::string>{"contact-info", "close-contact"}));  // closed the panel it opened

  // The number stays with the chat, also when older messages load above.
  page_->run(
      "const list = document.querySelector('#main .messages');"
      "list.prepend(list.firstElementChild.cloneNode(true));");
  json third = snapshot();
  EXPECT_EQ(third["phoneNumber"], "4915123456789");
  EXPECT_EQ(log().size(), 2u);
}

TEST_P(Assist, APanelLeftOpenForThePreviousContactIsNotTrusted) {
  load({{"state", "chats"}});
  open_chat(keyed_chat("Wei Zhang", "11111111111111@lid", "+86 138 0013 8000"));
  page_->run("fixture.openContactInfo('Wei Zhang', '+86 138 0013 8000');");
  EXPECT_EQ(snapshot()["phoneNumber"], "8613800138000");
  // The user opens another chat; the open panel now shows that contact.
  open_chat(keyed_chat("Maria Garcia", "22222222222222@lid", "+49 1512 3456789"));
  page_->run("fixture.set({ contactInfo: { label: 'Maria Garcia', phone: '+49 1512 3456789' } });");
  json answer = snapshot();
  EXPECT_EQ(answer["label"], "Maria Garcia");
  EXPECT_FALSE(answer.contains("phoneNumber")) << answer;
  EXPECT_TRUE(log().empty());  // nothing clicked: a panel is open
}

TEST_P(Assist, ContactPanelIsOpenedAgainOnlyAfterTheRetryTime) {
  // The number never shows: the first record opens the panel; its
  // successor (here: the chat's first message changed) waits 4,500 ms after
  // that opening.
  load({{"state", "chats"}});
  open_chat(keyed_chat("Maria Garcia", "98765432109876@lid", ""));
  snapshot();
  ASSERT_EQ(log(), std::vector<std::string>{"contact-info"});
  page_->run("fixture.closeContactInfo();");
  page_->run("document.querySelector('#main .messages').firstElementChild.remove();");
  snapshot();
  EXPECT_EQ(log().size(), 1u);
  page_->run("window.__korvelContactLookup.retryAfter = 0; window.__korvelContactLookup.startedAt = 0;");
  snapshot();
  EXPECT_EQ(log().size(), 2u);
}

TEST_P(Assist, RowIdsAndTexts) {
  const std::string sender = "[10:00, 20/12/2026] Maria Garcia: ";
  json chat = {{"label", "Maria Garcia"},
               {"chatId", "4915123456789@c.us"},
               {"messages",
                {
                    {{"out", false}, {"key", "3EB0000000000000BB01"}, {"text", "keyed"}},
                    // Two rows without any id, the same sender line and text: the
                    // same signature, counters 0 and 1.
                    {{"out", false}, {"key", nullptr}, {"sender", sender}, {"text", "twice"}},
                    {{"out", false}, {"key", nullptr}, {"sender", sender}, {"text", "twice"}},
                    // An id on the message that is neither a wire id nor a message
                    // key is hashed: "abc" gives 7aigaz.
                    {{"out", true}, {"key", nullptr}, {"bubbleId", "abc"}, {"text", "abc"}},
                    // Outside the BMP only the high surrogate counts: two emoji of
                    // one surrogate block hash alike.
                    {{"out", true}, {"key", nullptr}, {"bubbleId", "\U0001F600"}, {"text", "grin"}},
                    {{"out", true}, {"key", nullptr}, {"bubbleId", "\U0001F601"}, {"text", "beam"}},
                    // Another account's wire id in this chat (classic): not its row.
                    {{"out", false},
                     {"key", "3EB0000000000000BB02"},
                     {"chatId", "4917700000000@c.us"},
                     {"text", "stray"}},
                    {{"out", true},
                     {"key", "3EB0000000000000BB03"},
                     {"text", "last \U0001F600"},
                     {"quote", {{"author", "Maria Garcia"}, {"text", "keyed"}}}},
                }}};
  // A wire id on the message element itself (classic only: the 2026 page
  // has none).
  if (classic()) {
    chat["messages"].push_back({{"out", true},
                                {"key", nullptr},
                                {"bubbleId", "true_4915123456789@c.us_3EB0000000000000BB04"},
                                {"text", "wired bubble"}});
  }
  load({{"state", "chats"}});
  open_chat(chat);
  json answer = snapshot();

  struct Row {
    std::string id, direction, body;
  };
  std::vector<Row> expected = {
      {"3EB0000000000000BB03", "outbound", "last \U0001F600"},
      {"visible-fegh9k-1", "outbound", "beam"},
      {"visible-fegh9k-0", "outbound", "grin"},
      {"visible-7aigaz-0", "outbound", "abc"},
      {"twice-1", "inbound", "twice"},
      {"twice-0", "inbound", "twice"},
      {"3EB0000000000000BB01", "inbound", "keyed"},
  };
  // Without chat ids in the page a message key is all there is.
  if (classic())
    expected.insert(expected.begin(), {"3EB0000000000000BB04", "outbound", "wired bubble"});
  else
    expected.insert(expected.begin() + 1, {"3EB0000000000000BB02", "inbound", "stray"});

  std::vector<Row> seen;
  json quote;
  for (const auto& m : answer["messages"]) {
    if (m["part"] == "quote")
      quote = m;
    else
      seen.push_back({m["id"], m["direction"], m["body"]});
  }
  ASSERT_EQ(seen.size(), expected.size()) << answer.dump(1);
  std::string twice;  // the hash of the two look-alike rows
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].body);
    std::string id = expected[i].id;
    if (id.starts_with("twice-")) {
      ASSERT_TRUE(seen[i].id.starts_with("visible-")) << seen[i].id;
      if (twice.empty()) twice = seen[i].id.substr(0, seen[i].id.rfind('-') + 1);
      id = twice + id.substr(6);
    }
    EXPECT_EQ(seen[i].id, id);
    EXPECT_EQ(seen[i].direction, expected[i].direction);
    EXPECT_EQ(seen[i].body, expected[i].body);
  }
  // The quote: its own entry with the quoting row's id and order.
  EXPECT_EQ(quote["id"], "3EB0000000000000BB03");
  EXPECT_EQ(quote["body"], "keyed");
  EXPECT_EQ(quote["order"], classic() ? 1 : 0);
  // The same page gives the same ids on the next call.
  EXPECT_EQ(ids(snapshot()), ids(answer));
}

TEST_P(Assist, SignOutSequence) {
  using Log = std::vector<std::string>;
  struct Case {
    const char* what;
    const char* lang;
    const char* logout;  // where the fixture's WhatsApp keeps "Log out"
    json extra;          // more fixture settings
    const char* first;   // the first answer
    const char* last;    // "logout-status" once the sequence has ended
    Log classic_log, log_2026;
  };
  const Log through_menu = {"menu", "log-out"};
  const Log through_settings = {"menu", "menu", "settings", "log-out"};
  const Case cases[] = {
      {"in the menu", "en", "menu", {}, "opening", "requested", through_menu, through_menu},
      {"in settings", "zh-Hans", "settings", {}, "opening", "requested", through_settings, through_settings},
      {"nowhere",
       "en",
       "nowhere",
       {},
       "opening",
       "unavailable",
       {"menu", "menu", "settings"},
       {"menu", "menu", "settings"}},
      // The menu's Traditional Chinese name is not one the script knows:
      // the 2026 page's own settings button is the way, the classic page
      // has none outside the menu.
      {"menu unknown", "zh-Hant", "menu", {}, "opening", "requested", {}, {"settings", "log-out"}},
      {"already on screen",
       "en",
       "settings",
       {{"settingsOpen", true}},
       "requested",
       "requested",
       {"log-out"},
       {"log-out"}},
      {"signed out", "en", "menu", {{"state", "qr"}}, "unavailable", "unavailable", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " " + c.lang);
    json settings = {{"state", "chats"}, {"lang", c.lang}, {"logout", c.logout}};
    if (c.extra.is_object()) settings.update(c.extra);
    load(settings);
    const Log& expected_log = classic() ? c.classic_log : c.log_2026;
    const bool nothing_to_press = expected_log.empty();
    const std::string first = nothing_to_press ? "unavailable" : c.first;
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(status("logout"), first);
    if (first == "opening") {
      // A second request while the first is opening presses nothing.
      Log before = log();
      EXPECT_EQ(status("logout"), "opening");
      EXPECT_EQ(status("logout-status"), "opening");
      EXPECT_EQ(log(), before);
      spin_until([&] { return status("logout-status") != "opening"; }, std::chrono::seconds(5));
    }
    EXPECT_EQ(status("logout-status"), nothing_to_press ? "unavailable" : c.last);
    if (std::string(c.last) == "unavailable" && first == "opening") {
      EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2300));
    }
    if (nothing_to_press) {
      EXPECT_FALSE(page_->run("return '__nobrelLogoutStatus' in window").get<bool>());
    }
    // Nothing more happens, and never in the confirmation dialog. Something
    // that must not happen has no event to wait for: the sequence steps
    // every 100 ms, so a press after its end would show within this time.
    spin_for(std::chrono::milliseconds(250));
    EXPECT_EQ(log(), expected_log);
  }
}

TEST_P(Assist, LogoutStartsAgainAfterGivingUp) {
  load({{"state", "chats"}, {"logout", "nowhere"}});
  page_->run("window.__nobrelLogoutStatus = 'unavailable';");
  EXPECT_EQ(status("logout"), "opening");
  page_->run("window.__nobrelLogoutStatus = '';");
  EXPECT_EQ(status("logout-status"), "unavailable");
}

TEST_P(Assist, NoChatAndChangedChat) {
  const char* later_actions[] = {"translate-draft", "annotate",          "attach", "fill", "audio",
                                 "video-chunk",     "prepare-voice-note"};
  // No conversation: every action that reads the chat says so.
  for (const char* state : {"loading", "qr", "chats"}) {
    load({{"state", state}});
    for (const char* action : later_actions) EXPECT_EQ(status(action), "no-chat") << state << " " << action;
    EXPECT_EQ(status("snapshot"), "no-chat") << state;
  }
  // A header without a label in a chat without ids.
  load({{"state", "chats"}});
  open_chat(unkeyed_chat(""));
  EXPECT_EQ(status("snapshot"), "no-chat");

  load({{"state", "chats"}});
  open_chat(keyed_chat("Maria Garcia", "4915123456789@c.us"));
  const std::string stale = snapshot()["key"];
  open_chat(keyed_chat("Wei Zhang", "8613800138000@c.us"));
  const std::string current = snapshot()["key"];
  ASSERT_NE(stale, current);
  for (const char* action : later_actions)
    EXPECT_EQ(status(action, {{"key", stale}}), "chat-changed") << action;
  // With the current key: a draft without an id, notes without items, no
  // such message, and a voice note without an operation id (nothing to
  // report under).
  const std::pair<const char*, const char*> current_answers[] = {{"translate-draft", "chat-changed"},
                                                                 {"annotate", "annotated"},
                                                                 {"audio", "unavailable"},
                                                                 {"video-chunk", "unavailable"},
                                                                 {"prepare-voice-note", "no-chat"}};
  for (const auto& [action, answer] : current_answers)
    EXPECT_EQ(status(action, {{"key", current}}), answer) << action;
  // A snapshot reports the chat that is open, whatever key it is given.
  EXPECT_EQ(assist("snapshot", {{"key", stale}})["key"], current);
  EXPECT_TRUE(log().empty() || !classic());
}

TEST_P(Assist, ConversationFoundFromTheComposerWithoutItsId) {
  load({{"state", "chats"}});
  json chat = keyed_chat("Maria Garcia", "4915123456789@c.us");
  open_chat(chat);
  const json with_id = snapshot();
  chat["noMainId"] = true;
  open_chat(chat);
  ASSERT_EQ(page_->run("return document.querySelector('#main')"), nullptr);
  const json without = snapshot();
  EXPECT_EQ(without["key"], with_id["key"]);
  EXPECT_EQ(ids(without), ids(with_id));
  // Without the composer too (a chat the user cannot write to), the 2026
  // page's message list still leads to the conversation.
  chat["noComposer"] = true;
  open_chat(chat);
  if (classic()) {
    EXPECT_EQ(status("snapshot"), "no-chat");
  } else {
    EXPECT_EQ(snapshot()["key"], with_id["key"]);
  }
}

TEST_P(Assist, VoiceAttachmentStatus) {
  load({{"state", "chats"}});
  EXPECT_EQ(assist("voice-attachment-status", {{"key", "K"}, {"id", "op-1"}}),
            json({{"status", "chat-changed"}}));
  page_->run(
      "window.__nobrelVoiceAttachment = { key: 'K', id: 'op-1', status: 'pending', phase: 'recording', "
      "seconds: 4,"
      "  cancel() { this.status = 'cancelled'; window.cancels = (window.cancels || 0) + 1; } };");
  struct Case {
    const char *key, *id, *text;
    json answer;
  };
  const json running = {{"status", "pending"}, {"phase", "recording"}, {"seconds", 4}};
  const Case cases[] = {
      {"K", "op-1", "", running},
      {"K", "op-1", "status", running},
      {"K", "", "cancel", {{"status", "chat-changed"}}},
      {"other", "op-1", "cancel", {{"status", "chat-changed"}}},
      {"K", "op-2", "cancel", {{"status", "chat-changed"}}},
      {"K", "op-1", "cancel", {{"status", "cancelled"}, {"phase", "recording"}, {"seconds", 4}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(assist("voice-attachment-status", {{"key", c.key}, {"id", c.id}, {"text", c.text}}), c.answer)
        << c.key << " " << c.id << " " << c.text;
  }
  EXPECT_EQ(page_->run("return window.cancels"), 1);
}

}  // namespace
}  // namespace korvel::assist_testing
