// The assist script on the shapes of the real WhatsApp page that the
// fixture models beside the basic chat (tests/e2e/pages/wa/README.md): a page
// that draws rows, headers and the chat list anew as it likes, tails and
// icon titles inside messages, multi-line bodies with emoji images, quotes
// the assistant has no label for, groups, contact drawers without a labelled
// close control, the phone-number sign-in and the Settings and Profile
// panels. Both page shapes.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "chat_test.hpp"
#include "voice_clips.hpp"

namespace korvel::assist_testing {
namespace {

using nlohmann::json;
using shell::testing_support::spin_for;
using namespace std::chrono_literals;

using Log = std::vector<std::string>;

class RealPage : public ChatTest {
 protected:
  bool drawer_open() { return run("return !!document.getElementById('contact-drawer')").get<bool>(); }
  static json body_of(const json& answer, const std::string& body) {
    for (const auto& m : answer["messages"])
      if (m["part"] == "body" && m.value("body", "") == body) return m;
    return nullptr;
  }
};

INSTANTIATE_TEST_SUITE_P(Shapes, RealPage, testing::Values("classic", "2026"),
                         [](const auto& info) { return "shape_" + info.param; });

// A saved contact: a private id in the classic shape, nothing but bare keys
// in the 2026 one; either way the number comes from the contact drawer.
json saved_contact(const std::string& phone = "+49 1512 3456789") {
  return {{"label", "Maria Garcia"},
          {"chatId", "98765432109876@lid"},
          {"phone", phone},
          {"messages",
           {{{"out", false}, {"key", "3EB0000000000000EE01"}, {"text", "Hola"}},
            {{"out", true}, {"key", "3EB0000000000000EE02"}, {"text", "Hi"}, {"receipt", "msg-check"}}}}};
}

json group_chat(bool with_members) {
  json messages = {{{"out", true}, {"key", "3EB0000000000000EF02"}, {"text", "Hi all"}}};
  if (with_members)
    messages.insert(
        messages.begin(),
        json{{"out", false}, {"key", "3EB0000000000000EF01"}, {"text", "Hola"}, {"author", "Ana López"}});
  return {
      {"label", "Buyers"}, {"chatId", "120363040000000000@g.us"}, {"group", true}, {"messages", messages}};
}

// The page draws the chat anew on a new message, a receipt change and a
// redraw: the chat stays the one whose number the drawer gave, and the
// drawer is not opened again.
TEST_P(RealPage, TheChatKeepsItsIdentityWhileThePageRedraws) {
  open(saved_contact(), {{"drawerClose", "labelled"}});
  const std::string expected =
      (classic() ? "98765432109876@lid" : "4915123456789@c.us") + std::string("|Maria Garcia");
  ASSERT_EQ(key_, expected);
  const Log opened_and_closed = {"contact-info", "close-contact"};
  ASSERT_EQ(log(), opened_and_closed);
  const char* changes[] = {
      "fixture.addMessage({ out: false, key: '3EB0000000000000EE03', text: '¿Precio?' });",
      "fixture.addMessage({ out: true, key: '3EB0000000000000EE04', text: '5 €', receipt: 'msg-check' });",
      "fixture.setReceipt('3EB0000000000000EE04', 'msg-dblcheck');",
      "fixture.redraw();",
  };
  for (const char* change : changes) {
    SCOPED_TRACE(change);
    run(std::string("window.oldHeader = document.querySelector('#main header');") + change);
    ASSERT_EQ(run("return window.oldHeader.isConnected"), false) << "the fixture did not redraw";
    // An action with the last snapshot's key still names this chat...
    EXPECT_EQ(status("audio"), "unavailable");
    // ...and so do the snapshots after it.
    for (int i = 0; i < 2; ++i) {
      json answer = snapshot();
      EXPECT_EQ(answer["key"], expected);
      EXPECT_EQ(answer["phoneNumber"], "4915123456789");
    }
  }
  EXPECT_EQ(log(), opened_and_closed);
  EXPECT_FALSE(drawer_open());
}

// A group has no number to read: a chat whose messages name members other
// than its title never gets its drawer opened; one that cannot be told apart
// from a contact may be opened once, and is closed again when it shows
// "Group info".
TEST_P(RealPage, GroupsAreNotAskedForANumber) {
  for (bool members : {true, false}) {
    for (const char* lang : {"en", "zh-Hans", "zh-Hant"}) {
      SCOPED_TRACE(std::string(members ? "members' messages" : "own messages only") + " " + lang);
      open(group_chat(members), {{"lang", lang}});
      for (int i = 0; i < 3; ++i) snapshot();
      const std::string jid = classic() ? "120363040000000000@g.us" : "";
      EXPECT_EQ(snapshot()["key"], jid + "|Buyers");
      const Log seen = log();
      if (members || classic())
        EXPECT_TRUE(seen.empty()) << testing::PrintToString(seen);
      else
        EXPECT_TRUE(seen.empty() || seen == Log({"contact-info", "close-contact"}))
            << testing::PrintToString(seen);
      EXPECT_FALSE(drawer_open());
    }
  }
}

// Whatever the drawer shows, a drawer the assistant opened is closed again:
// also when its close control has neither label nor icon name, and when it
// shows no number.
TEST_P(RealPage, ADrawerTheAssistantOpenedIsClosedAgain) {
  struct Case {
    const char* lang;
    const char* close;  // the drawer's close control
    const char* phone;  // the contact's number, "" for none
  };
  const Case cases[] = {
      {"en", "bare", "+49 1512 3456789"},
      {"zh-Hans", "bare", "+49 1512 3456789"},
      {"zh-Hant", "bare", "+49 1512 3456789"},
      {"en", "bare", ""},
      {"zh-Hans", "labelled", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + " " + c.close + " close, number '" + c.phone + "'");
    open(saved_contact(c.phone), {{"lang", c.lang}, {"drawerClose", c.close}});
    json answer = snapshot();
    EXPECT_EQ(log(), Log({"contact-info", "close-contact"}));
    EXPECT_FALSE(drawer_open());
    if (*c.phone)
      EXPECT_EQ(answer["phoneNumber"], "4915123456789") << answer;
    else
      EXPECT_FALSE(answer.contains("phoneNumber")) << answer;
  }
}

// A chat without any id (no wire id, no message key) and without a number
// is named by its title, and every action writes there alike.
TEST_P(RealPage, ChatsWithoutIdsAreWrittenTo) {
  json unkeyed = {{"label", "Wei Zhang"},
                  {"messages",
                   {{{"out", false}, {"key", nullptr}, {"text", "Hola"}},
                    {{"out", true}, {"key", nullptr}, {"text", "Hi"}}}}};
  for (const json& chat : {unkeyed, group_chat(true)}) {
    SCOPED_TRACE(chat["label"].get<std::string>());
    open(chat);
    if (classic() && chat.contains("group")) continue;  // a group's wire ids name it
    ASSERT_EQ(key_, "|" + chat["label"].get<std::string>());
    EXPECT_EQ(assist("translate-draft", {{"id", "t1"}, {"text", "Hola"}}),
              json({{"status", "filled"}, {"restoreFocus", false}}));
    EXPECT_EQ(composer_text(), "Hola");
    run("fixtureComposer.clear();");
    EXPECT_EQ(status("fill", {{"text", "Adiós"}}), "filled");
    EXPECT_EQ(composer_text(), "Adiós");
  }
}

// The phone-number sign-in screen is signed out; with Settings or Profile in
// place of the chat list the nav rail says signed in, in every language.
TEST_P(RealPage, SignInScreensAndPanels) {
  struct Case {
    json settings;
    const char* status;
    bool classic_too;
  };
  const Case cases[] = {
      {{{"state", "phone-entry"}}, "signed-out", true},
      {{{"state", "chats"}, {"sidePanel", "settings"}}, "signed-in", false},
      {{{"state", "chats"}, {"sidePanel", "profile"}}, "signed-in", false},
  };
  for (const char* lang : {"en", "zh-Hans", "zh-Hant"}) {
    for (const auto& c : cases) {
      if (classic() && !c.classic_too) continue;
      SCOPED_TRACE(std::string(lang) + " " + c.settings.dump());
      ASSERT_TRUE(page_->load());
      json settings = c.settings;
      settings["lang"] = lang;
      settings["shape"] = GetParam();
      run("fixture.set(" + settings.dump() + ");");
      ASSERT_EQ(run("return !!document.getElementById('pane-side')"), false);
      page_->run("window.__korvelContactLookup = { jid: 'x' };");
      EXPECT_EQ(status("login-status"), c.status);
    }
  }
  // The way there: the link on the QR screen leads to the phone-number
  // screen.
  ASSERT_TRUE(page_->load());
  run("fixture.set({ state: 'qr', shape: '" + GetParam() +
      "' }); document.getElementById('phone-link').click();");
  EXPECT_EQ(run("return fixture.state().state"), "phone-entry");
  EXPECT_EQ(status("login-status"), "signed-out");
  EXPECT_EQ(run("return '__korvelContactLookup' in window"), false);
}

// A body's lines and emoji as the message shows them; icons' titles are not
// text, so an id made from a row's text stays when its receipt changes.
TEST_P(RealPage, LinesEmojiAndIconsOfMessages) {
  open({{"label", "Maria Garcia"},
        {"chatId", "4915123456789@c.us"},
        {"phone", "+49 1512 3456789"},
        {"messages",
         {{{"out", false}, {"key", "3EB0000000000000EA01"}, {"text", "Line one \U0001F44D\nLine two"}},
          {{"out", false}, {"key", nullptr}, {"text", "\U0001F600\n\nsee you"}},
          {{"out", true}, {"key", nullptr}, {"text", "Sent without an id"}, {"receipt", "msg-check"}}}}});
  json first = snapshot();
  EXPECT_EQ(entry(first, "3EB0000000000000EA01")["body"], "Line one \U0001F44D\nLine two") << first.dump(1);
  EXPECT_FALSE(body_of(first, "\U0001F600\n\nsee you").is_null()) << first.dump(1);
  json sent = body_of(first, "Sent without an id");
  ASSERT_FALSE(sent.is_null()) << first.dump(1);
  EXPECT_EQ(sent["source"], text_signature("Sent without an id"));
  for (const char* receipt : {"msg-dblcheck", "msg-dblcheck-ack"}) {
    SCOPED_TRACE(receipt);
    run(std::string("fixture.setReceipt('Sent without an id', '") + receipt + "');");
    json later = snapshot();
    EXPECT_EQ(ids(later), ids(first));
    EXPECT_EQ(later["messages"], first["messages"]);
  }
}

// A quote is never part of the body, also where its label is not one the
// assistant knows (the 2026 quote carries no test id).
TEST_P(RealPage, AQuoteIsNeverBodyText) {
  for (const char* lang : {"en", "zh-Hans", "zh-Hant"}) {
    SCOPED_TRACE(lang);
    open({{"label", "Maria Garcia"},
          {"chatId", "4915123456789@c.us"},
          {"phone", "+49 1512 3456789"},
          {"messages",
           {{{"out", false},
             {"key", "3EB0000000000000EB01"},
             {"text", "¿Y el precio?"},
             {"quote", {{"author", "You"}, {"text", "Sí, 500 piezas."}}}},
            {{"out", true},
             {"key", "3EB0000000000000EB02"},
             {"text", "Gracias"},
             {"quote", {{"author", "Maria Garcia"}, {"text", "0:07"}, {"voice", true}}}}}}},
         {{"lang", lang}});
    json answer = snapshot();
    EXPECT_EQ(entry(answer, "3EB0000000000000EB01")["body"], "¿Y el precio?") << answer.dump(1);
    EXPECT_EQ(entry(answer, "3EB0000000000000EB01", "quote")["body"], "Sí, 500 piezas.");
    EXPECT_EQ(entry(answer, "3EB0000000000000EB02")["body"], "Gracias");
    EXPECT_EQ(entry(answer, "3EB0000000000000EB02", "quote")["body"], "0:07");
  }
}

// Notes go into the message's bubble, never into the tail icon that starts
// its container: a plain text and a captioned video.
TEST_P(RealPage, NotesSitInTheBubbleNotInItsTail) {
  open({{"label", "Maria Garcia"},
        {"chatId", "4915123456789@c.us"},
        {"phone", "+49 1512 3456789"},
        {"messages",
         {{{"out", false}, {"key", "3EB0000000000000EC01"}, {"text", "Hola"}},
          {{"out", true}, {"key", "3EB0000000000000EC02"}, {"text", "Hi"}},
          {{"out", false},
           {"key", "3EB0000000000000EC03"},
           {"media", {{"kind", "video"}}},
           {"text", "La fábrica"}}}}});
  const json items = {{{"id", "3EB0000000000000EC01"}, {"text", "Hello"}},
                      {{"id", "3EB0000000000000EC02"}, {"text", "Hola"}},
                      {{"id", "3EB0000000000000EC03"}, {"text", "The factory"}}};
  ASSERT_EQ(assist("annotate", {{"items", items}})["status"], "annotated");
  json placed = run(R"(
      return [...document.querySelectorAll('[data-nobrel-translation]')].map((note) => {
        const box = note.getBoundingClientRect();
        const message = note.closest('.message-in,.message-out');
        return { text: note.textContent, inIcon: !!note.closest('[data-icon],[aria-hidden="true"]'),
                 inMessage: !!message, wide: box.width >= 40 && box.height > 0 };
      });)");
  ASSERT_EQ(placed.size(), 3u) << placed;
  for (const auto& note : placed) {
    SCOPED_TRACE(note.dump());
    EXPECT_EQ(note["inIcon"], false);
    EXPECT_EQ(note["inMessage"], true);
    EXPECT_EQ(note["wide"], true);
  }
}

// A translated draft with an emoji (the editor turns it into an emoji
// image) is written, reported filled, and stays the assistant's own.
TEST_P(RealPage, ADraftWithAnEmojiIsWrittenAndStaysTheAssistants) {
  open(saved_contact());
  EXPECT_EQ(assist("translate-draft", {{"id", "t1"}, {"text", "Hola \U0001F44D"}}),
            json({{"status", "filled"}, {"restoreFocus", false}}));
  EXPECT_EQ(composer_text(), "Hola \U0001F44D");
  ASSERT_EQ(run("return !!fixtureComposer.element.querySelector('img[data-plain-text]')"), true)
      << "the editor kept the emoji as text";
  EXPECT_EQ(assist("translate-draft", {{"id", "typing-t1"}, {"text", "Adiós \U0001F44B\nhasta luego"}}),
            json({{"status", "filled"}, {"restoreFocus", true}}));
  EXPECT_EQ(composer_text(), "Adiós \U0001F44B\nhasta luego");
  // The user's own emoji draft is still not replaced.
  run("fixtureComposer.setText('mío '); fixtureComposer.insertEmoji();");
  EXPECT_EQ(assist("translate-draft", {{"id", "t1"}, {"text", "Hola"}}), json({{"status", "draft-exists"}}));
}

// A voice note is staged in the chat discovery named, whatever named it (a
// number from the contact drawer in the 2026 shape), while the page draws
// the chat anew.
TEST_P(RealPage, AVoiceNoteIsStagedInTheChatDiscoveryNamed) {
  if (!have_program("lame")) GTEST_SKIP() << "lame makes the test clips (tools/install-deps.sh)";
  open(saved_contact(), {{"drawerClose", "labelled"}});
  ASSERT_EQ(run("return fixture.installRecorder({})"), true);
  const std::string mp3 = mp3_base64(660.0, 1.5);
  ASSERT_FALSE(mp3.empty());
  auto probe = [&] { return assist("voice-attachment-status", {{"id", "op-1"}}); };
  EXPECT_EQ(assist("prepare-voice-note",
                   {{"id", "op-1"}, {"file", {{"name", "clip.mp3"}, {"type", "audio/mpeg"}, {"data", mp3}}}}),
            json({{"status", "pending"}, {"phase", "decode"}}));
  json answer = probe();
  bool redrawn = false;
  for (auto deadline = std::chrono::steady_clock::now() + 12s;
       answer["status"] == "pending" && std::chrono::steady_clock::now() < deadline; answer = probe()) {
    if (!redrawn && answer["phase"] == "recording") {
      run("fixture.redraw();");
      redrawn = true;
    }
    spin_for(50ms);
  }
  EXPECT_EQ(answer["status"], "voice-preview") << answer;
  EXPECT_TRUE(redrawn);
  EXPECT_EQ(run("return fixtureRecorder.requests().length"), 1);
}

}  // namespace
}  // namespace korvel::assist_testing
