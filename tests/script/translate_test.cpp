// Translated drafts and translation notes of the assist script on the
// WhatsApp-like fixture in a real web view, in both page shapes. The
// composer is the real Lexical editor; the user's edits are real key presses.

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "chat_test.hpp"

namespace korvel::assist_testing {
namespace {

using nlohmann::json;

class Drafts : public ChatTest {
 protected:
  void SetUp() override {
    ChatTest::SetUp();
    if (IsSkipped()) return;
    open(chat());
  }

  static json chat() {
    return {{"label", "Maria Garcia"},
            {"chatId", "4915123456789@c.us"},
            {"phone", "+49 1512 3456789"},
            {"messages",
             {{{"out", false}, {"key", "3EB0000000000000CC01"}, {"text", "Hola"}},
              {{"out", true}, {"key", "3EB0000000000000CC02"}, {"text", "Hi"}}}}};
  }

  json draft(const std::string& id, const std::string& text) {
    return assist("translate-draft", {{"id", id}, {"text", text}});
  }
  std::string status(const std::string& id, const std::string& text) {
    return draft(id, text).value("status", "");
  }
  // Counts the input events the composer sees from now on.
  void count_writes() {
    run(R"(
      window.writes = 0;
      if (!window.countingWrites) {
        window.countingWrites = true;
        document.addEventListener("beforeinput", () => { window.writes += 1; }, true);
      })");
  }
  int writes() { return run("return window.writes").get<int>(); }
};

INSTANTIATE_TEST_SUITE_P(Shapes, Drafts, testing::Values("classic", "2026"),
                         [](const auto& info) { return "shape_" + info.param; });

const std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");

TEST_P(Drafts, AUserDraftIsReplacedOnlyWithAnApprovalThatMatches) {
  struct Case {
    const char* what;
    std::function<void()> between;  // after the offer
    std::string approved_id;        // "" : the offer's own
    const char* approved_text;
    json answer;
    const char* composer;  // the editor's text afterwards
  };
  const json filled = {{"status", "filled"}, {"restoreFocus", true}};
  const json changed = {{"status", "draft-changed"}};
  const std::vector<Case> cases = {
      {"approved", [] {}, "", "Hola, amigo", filled, "Hola, amigo"},
      {"approved, not typing",
       [] {},
       "update-t1~",
       "Hola, amigo",
       {{"status", "filled"}, {"restoreFocus", false}},
       "Hola, amigo"},
      {"the user edited the draft", [this] { type_into_composer("!", "my own words!"); }, "", "Hola, amigo",
       changed, "my own words!"},
      {"another text", [] {}, "", "Hola", changed, "my own words"},
      {"another nonce", [] {}, "typing-t1~00000000-0000-4000-8000-000000000000", "Hola, amigo", changed,
       "my own words"},
      {"another token", [] {}, "typing-t2~", "Hola, amigo", changed, "my own words"},
      {"the offer expired", [this] { run("window.__waTranslationGuard.conflict.until = Date.now() - 1;"); },
       "", "Hola, amigo", changed, "my own words"},
      {"a second request in between", [this] { draft("typing-t1", "Hola, amigo"); }, "", "Hola, amigo",
       changed, "my own words"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    run("fixtureComposer.clear();");
    type_into_composer("my own words", "my own words");
    count_writes();
    json offer = draft("typing-t1", "Hola, amigo");
    ASSERT_EQ(offer["status"], "draft-exists") << offer;
    const std::string nonce = offer.value("replacementId", "");
    EXPECT_TRUE(std::regex_match(nonce, uuid)) << nonce;
    EXPECT_EQ(offer.size(), 2u) << offer;
    EXPECT_EQ(composer_text(), "my own words");
    c.between();
    std::string id = c.approved_id.empty() ? "typing-t1~" + nonce : c.approved_id;
    if (id.back() == '~') id += nonce;
    const int before = writes();
    EXPECT_EQ(draft(id, c.approved_text), c.answer);
    EXPECT_EQ(composer_text(), c.composer);
    if (c.answer["status"] != "filled") {
      EXPECT_EQ(writes(), before) << "wrote over the user's draft";
    }
  }
}

TEST_P(Drafts, TheAssistantsOwnDraftIsReplacedUntilTheUserTypesInIt) {
  count_writes();
  EXPECT_EQ(draft("t1", "uno"), json({{"status", "filled"}, {"restoreFocus", false}}));
  EXPECT_EQ(composer_text(), "uno");
  // Its own untouched draft: replaced without asking, two lines included.
  EXPECT_EQ(status("typing-t1", "dos\ntres"), "filled");
  EXPECT_EQ(composer_text(), "dos\ntres");
  // The same text again: nothing to write.
  const int before = writes();
  EXPECT_EQ(draft("t1", "dos\r\ntres\n"), json({{"status", "filled"}}));
  EXPECT_EQ(writes(), before);
  // Another token's draft is not ours.
  EXPECT_EQ(status("t2", "cuatro"), "draft-exists");
  // One real key press makes the draft the user's, even when the user
  // deletes it again.
  type_into_composer("x", "dos\ntresx");
  json offer = draft("t1", "cuatro");
  EXPECT_EQ(offer["status"], "draft-exists");
  EXPECT_TRUE(offer.contains("replacementId"));
  EXPECT_EQ(status("t1~" + offer.value("replacementId", ""), "cuatro"), "filled");
  type_into_composer("\b", "cuatr");
  type_into_composer("o", "cuatro");
  EXPECT_EQ(status("t1", "cinco"), "draft-exists");
  EXPECT_EQ(composer_text(), "cuatro");
}

TEST_P(Drafts, ClearingTheComposer) {
  // Over an empty composer nothing is written.
  count_writes();
  EXPECT_EQ(draft("t1", ""), json({{"status", "cleared"}}));
  EXPECT_EQ(writes(), 0);
  // Over the assistant's own draft: deleted.
  ASSERT_EQ(status("t1", "uno"), "filled");
  EXPECT_EQ(draft("typing-t1", ""), json({{"status", "cleared"}, {"restoreFocus", true}}));
  EXPECT_EQ(composer_text(), "");
  // A draft WhatsApp puts back right after the clear is still ours for a
  // moment, and only for that moment.
  run("fixtureComposer.setText('uno');");
  EXPECT_EQ(status("t1", "dos"), "filled");
  ASSERT_EQ(status("t1", ""), "cleared");
  run("fixtureComposer.setText('dos');");
  run("window.__waOwnedTranslations.get(" + json(key_).dump() + ").until = Date.now() - 1;");
  EXPECT_EQ(status("t1", "tres"), "draft-exists");
  EXPECT_EQ(composer_text(), "dos");
}

TEST_P(Drafts, ContentThatIsNotTextIsNeverReplaced) {
  for (const char* insert : {"fixtureComposer.insertEmoji('😀')", "fixtureComposer.insertMention('Alice')"}) {
    SCOPED_TRACE(insert);
    run(std::string("fixtureComposer.setText('Hi '); ") + insert + ";");
    const std::string before = composer_text();
    EXPECT_EQ(draft("t1", "Hola"), json({{"status", "draft-exists"}}));
    // Not even the assistant's own draft with a decoration added.
    run("window.__waOwnedTranslations.set(" + json(key_).dump() +
        ", { token: 't1', value: fixtureComposer.element.innerText.replace(/\\n+$/, '') });");
    EXPECT_EQ(draft("t1", "Hola"), json({{"status", "draft-exists"}}));
    EXPECT_EQ(composer_text(), before);
  }
}

TEST_P(Drafts, Refusals) {
  struct Case {
    const char* what;
    std::string setup;  // page script run first
    json request;
    const char* status;
  };
  json without_composer = chat();
  without_composer["noComposer"] = true;
  const Case cases[] = {
      {"no id", "", {{"id", ""}, {"text", "Hola"}}, "chat-changed"},
      {"another chat's key",
       "",
       {{"id", "t1"}, {"text", "Hola"}, {"key", "0@c.us|Maria Garcia"}},
       "chat-changed"},
      {"a prefix without a token", "", {{"id", "typing-"}, {"text", "Hola"}}, "unavailable"},
      {"an approval without a token", "", {{"id", "update-~abc"}, {"text", "Hola"}}, "unavailable"},
      {"a caption editor open over the chat",
       "fixture.set({ captionEditor: true });",
       {{"id", "t1"}, {"text", "Hola"}},
       "no-composer"},
      {"no composer",
       "fixture.openChat(" + without_composer.dump() + ");",
       {{"id", "t1"}, {"text", "Hola"}},
       "no-composer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    open(chat());
    if (!c.setup.empty()) {
      run(c.setup);
      refresh_key();
    }
    EXPECT_EQ(assist("translate-draft", c.request), json({{"status", c.status}}));
    EXPECT_EQ(composer_text(), "");
  }
}

// Without a jid a chat is named by its label alone, on both page shapes
// alike: with message keys or without any id, the draft is written while
// the label names the open chat.
TEST_P(Drafts, ChatsWithoutAJid) {
  for (const json& key : {json(nullptr), json("3EB0000000000000CC09")}) {
    SCOPED_TRACE(key.dump());
    open({{"label", "Buyers"}, {"messages", {{{"out", false}, {"key", key}, {"text", "Hola"}}}}});
    ASSERT_EQ(key_, "|Buyers");
    EXPECT_EQ(status("t1", "Hola"), "filled");
  }
}

TEST_P(Drafts, OwnershipIsKeptForSixtyChatsAtMost) {
  // Sixty other chats' drafts, written before this chat's.
  run("const owned = new Map(); for (let i = 0; i < 60; i++) owned.set('chat-' + i, { token: 'x', value: 'v' "
      "});"
      "window.__waOwnedTranslations = owned;");
  // A write that finds 60 entries drops the oldest first.
  ASSERT_EQ(status("t1", "uno"), "filled");
  EXPECT_EQ(
      run("return [window.__waOwnedTranslations.size, window.__waOwnedTranslations.has('chat-0'),"
          " window.__waOwnedTranslations.has('chat-1'), [...window.__waOwnedTranslations.keys()].pop()]"),
      json({60, false, true, key_}));
}

class Notes : public ChatTest {
 protected:
  void SetUp() override {
    ChatTest::SetUp();
    if (IsSkipped()) return;
    open({{"label", "Maria Garcia"},
          {"chatId", "4915123456789@c.us"},
          {"phone", "+49 1512 3456789"},
          {"messages",
           {{{"out", false}, {"key", "3EB0000000000000DD01"}, {"text", "Hola, ¿tienen stock?"}},
            {{"out", false},
             {"key", "3EB0000000000000DD02"},
             {"text", "¿Precio?"},
             {"quote", {{"author", "You"}, {"text", "Sí, 500 piezas."}}}},
            {{"out", false}, {"key", "3EB0000000000000DD03"}, {"media", {{"kind", "voice"}}}},
            {{"out", true}, {"key", "3EB0000000000000DD04"}, {"text", "Gracias"}}}}});
    // Compares inline styles with what the same values give on a fresh
    // element (the engine writes them in its own form); answers mismatches.
    run(R"(
      window.styleMismatches = (element, expected) => Object.entries(expected).filter(([name, value]) => {
        const probe = document.createElement("div");
        probe.style.setProperty(name, value);
        return element.style.getPropertyValue(name) !== probe.style.getPropertyValue(name);
      }).map(([name]) => name + ": " + element.style.getPropertyValue(name));)");
  }

  json annotate(const json& items, const std::string& language = "zh") {
    return assist("annotate", {{"items", items}, {"language", language}});
  }
  static json item(const std::string& id, const std::string& text, json more = json::object()) {
    json i = {{"id", id}, {"text", text}};
    i.update(more);
    return i;
  }
  // The notes of a row as the page shows them.
  json notes(const std::string& id) {
    return run("const row = [...document.querySelectorAll('[data-id]')].find((e) => e.dataset.id.endsWith(" +
               json(id).dump() + "));" + R"(
      return [...row.querySelectorAll('[data-nobrel-translation]')].map((note) => ({
        part: note.dataset.nobrelTranslation,
        data: { ...note.dataset },
        label: note.getAttribute('aria-label'),
        dir: note.dir,
        host: note.parentElement.matches('[data-pre-plain-text]') ? 'message'
            : note.parentElement.matches('.voice-player') ? 'voice bubble' : note.parentElement.className,
        children: [...note.children].map((c) => c.tagName.toLowerCase() + ' ' +
                                                  Object.keys(c.dataset).join(',') + ' ' + c.textContent),
      }));)");
  }
};

INSTANTIATE_TEST_SUITE_P(Shapes, Notes, testing::Values("classic", "2026"),
                         [](const auto& info) { return "shape_" + info.param; });

TEST_P(Notes, BodyAndQuoteNotes) {
  const json items = {
      item("3EB0000000000000DD01", "Hello, do you have stock?",
           {{"source", text_signature("Hola, ¿tienen stock?")}, {"stamp", "s1"}}),
      item("3EB0000000000000DD02", "Yes, 500 pieces.",
           {{"part", "quote"}, {"source", text_signature("Sí, 500 piezas.")}, {"stamp", "s2"}}),
      item("3EB0000000000000DD02", "Price?"),
  };
  ASSERT_EQ(annotate(items, "en"), json({{"status", "annotated"}}));
  EXPECT_EQ(notes("3EB0000000000000DD01"), json::parse(R"([{"part": "body", "label": "译文", "dir": "auto",
      "data": {"nobrelTranslation": "body", "nobrelLanguage": "en", "nobrelStamp": "s1",
               "nobrelSource": ")" + text_signature("Hola, ¿tienen stock?") +
                                                       R"("},
      "host": "message", "children": ["span nobrelTranslationValue Hello, do you have stock?"]}])"));
  // Each note goes last into its host: the body's first, then the quote's.
  EXPECT_EQ(notes("3EB0000000000000DD02"), json::parse(R"([
      {"part": "body", "label": "译文", "dir": "auto",
       "data": {"nobrelTranslation": "body", "nobrelLanguage": "en", "nobrelStamp": "", "nobrelSource": ""},
       "host": "message", "children": ["span nobrelTranslationValue Price?"]},
      {"part": "quote", "label": "引用译文", "dir": "auto",
       "data": {"nobrelTranslation": "quote", "nobrelLanguage": "en", "nobrelStamp": "s2",
                "nobrelSource": ")" + text_signature("Sí, 500 piezas.") +
                                                       R"("},
       "host": "message", "children": ["strong  引用译文", "span nobrelTranslationValue Yes, 500 pieces."]}])"));
  // Their inline styles.
  EXPECT_EQ(run(R"(
      const quote = document.querySelector('[data-nobrel-translation="quote"]');
      const body = quote.parentElement.querySelector('[data-nobrel-translation="body"]');
      const common = { "box-sizing": "border-box", display: "block", "max-width": "100%", "min-width": "0",
                       margin: "5px 0 1px", padding: "5px 2px 0", "border-top": "1px dashed #42767255",
                       "white-space": "pre-wrap", "overflow-wrap": "anywhere" };
      return [
        styleMismatches(quote, { ...common, color: "#3b5851", font: "12px/1.5 system-ui, sans-serif" }),
        styleMismatches(body, { ...common, color: "#11655c", font: "13px/1.5 system-ui, sans-serif" }),
        styleMismatches(quote.querySelector("strong"), { display: "block", "font-size": "11px" }),
      ];)"),
            json::parse("[[], [], []]"));

  // The same items again change nothing in the page; a new translation
  // changes the text in the same note.
  run(R"(window.mutations = 0;
      new MutationObserver((records) => { window.mutations += records.length; })
        .observe(document.querySelector('#main'), { subtree: true, childList: true, attributes: true,
                                                     characterData: true });
      window.firstNote = document.querySelector('[data-nobrel-translation]');)");
  ASSERT_EQ(annotate(items, "en")["status"], "annotated");
  EXPECT_EQ(run("await null; return window.mutations"), 0);
  json changed = items;
  changed[0]["text"] = "Hi, any stock?";
  ASSERT_EQ(annotate(changed, "en")["status"], "annotated");
  EXPECT_EQ(run("return document.querySelector('[data-nobrel-translation]') === window.firstNote &&"
                " window.firstNote.textContent"),
            "Hi, any stock?");
}

TEST_P(Notes, AVoiceNoteShowsTheTranscriptAcrossTheVoiceBubble) {
  const json voice = item("3EB0000000000000DD03", "Hello, do you have stock?",
                          {{"original", "Hola, ¿tienen stock?"}, {"stamp", "v1"}});
  ASSERT_EQ(annotate(json::array({voice}))["status"], "annotated");
  ASSERT_EQ(annotate(json::array({voice}))["status"], "annotated");
  json found = notes("3EB0000000000000DD03");
  ASSERT_EQ(found.size(), 1u) << found;
  EXPECT_EQ(found[0]["label"], "语音原文和译文");
  EXPECT_EQ(found[0]["host"], "voice bubble");
  EXPECT_EQ(found[0]["data"]["nobrelVoice"], "inline");
  EXPECT_EQ(found[0]["data"]["nobrelLayout"], "row");
  EXPECT_EQ(found[0]["children"], json({"div nobrelOriginal 原文：Hola, ¿tienen stock?",
                                        "span nobrelTranslationValue Hello, do you have stock?"}));
  // The classic page pins the time stamp (msg-meta) over the bubble's
  // bottom edge: the note keeps clear of it.
  const std::string bottom = classic() ? "21px" : "7px";
  std::string styles = R"js(
      const note = document.querySelector('[data-nobrel-voice]');
      const transcript = note.querySelector('[data-nobrel-original]');
      const value = note.querySelector('[data-nobrel-translation-value]');
      return [
        styleMismatches(note, { width: "100%", "max-width": "100%", "min-width": "0", flex: "0 0 auto",
                                "grid-column": "1 / -1", margin: "3px 0 0", padding: "6px 9px BOTTOM",
                                "border-top": "1px dashed #608c884f", "border-radius": "0",
                                background: "transparent", "text-align": "start", "white-space": "pre-wrap",
                                "overflow-wrap": "anywhere", color: "var(--teal, #11655c)",
                                "container-type": "inline-size", direction: "ltr" }),
        styleMismatches(transcript, { color: "var(--primary-strong, #18262a)", "margin-bottom": "6px",
                                      font: "14px/1.45 system-ui,sans-serif" }),
        styleMismatches(value, { display: "block", "padding-top": "6px", "border-top": "1px dashed #42767255" }),
        document.querySelectorAll('#nobrel-voice-layout').length,
      ];)js";
  styles.replace(styles.find("BOTTOM"), 6, bottom);
  EXPECT_EQ(run(styles), json::parse("[[], [], [], 1]"));
  // It spans the painted bubble below the player, and the bubble grows
  // around it.
  json box = run(R"(
      const note = document.querySelector('[data-nobrel-voice]');
      const bubble = note.parentElement.getBoundingClientRect();
      const player = note.parentElement.querySelector('button').getBoundingClientRect();
      const own = note.getBoundingClientRect();
      const padding = parseFloat(getComputedStyle(note.parentElement).paddingLeft);
      return { left: own.left - bubble.left - padding, width: bubble.width - 2 * padding - own.width,
               below: own.top >= player.bottom, inside: own.bottom <= bubble.bottom };)");
  EXPECT_NEAR(box["left"].get<double>(), 0, 1) << box;
  EXPECT_NEAR(box["width"].get<double>(), 0, 1) << box;
  EXPECT_EQ(box["below"], true) << box;
  EXPECT_EQ(box["inside"], true) << box;

  // Without a transcript the note keeps only the translation.
  ASSERT_EQ(annotate(json::array({item("3EB0000000000000DD03", "Hello")}))["status"], "annotated");
  found = notes("3EB0000000000000DD03");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["label"], "译文");
  EXPECT_EQ(found[0]["children"], json({"span nobrelTranslationValue Hello"}));
}

TEST_P(Notes, WhichNotesAnAnnotationChanges) {
  const std::string first = "3EB0000000000000DD01", last = "3EB0000000000000DD04";
  const json both = {item(first, "Hello", {{"source", text_signature("Hola, ¿tienen stock?")}}),
                     item(last, "Thanks", {{"source", text_signature("Gracias")}})};
  struct Case {
    const char* what;
    json items;
    std::vector<std::string> first_notes, last_notes;  // the value texts afterwards
  };
  const Case cases[] = {
      {"a row without an item keeps its note",
       json::array({item(last, "Thank you")}),
       {"Hello"},
       {"Thank you"}},
      {"an item whose source no longer matches is not applied",
       json::array({item(first, "Bye", {{"source", text_signature("Hola")}}),
                    item(last, "Thank you", {{"source", "0"}, {"part", "body"}})}),
       {"Hello"},
       {"Thanks"}},
      {"items of rows that are gone are ignored",
       json::array({item("3EB0000000000000FFFF", "?")}),
       {"Hello"},
       {"Thanks"}},
      {"no items remove every note", json::array(), {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(annotate(json::array())["status"], "annotated");
    ASSERT_EQ(annotate(both)["status"], "annotated");
    EXPECT_EQ(annotate(c.items), json({{"status", "annotated"}}));
    auto values = [&](const std::string& id) {
      std::vector<std::string> v;
      for (const auto& n : notes(id)) v.push_back(n["children"].back().get<std::string>().substr(28));
      return v;
    };
    EXPECT_EQ(values(first), c.first_notes);
    EXPECT_EQ(values(last), c.last_notes);
  }
  // A source that no longer matches creates no note either.
  ASSERT_EQ(annotate(json::array())["status"], "annotated");
  ASSERT_EQ(annotate(json::array({item(first, "Bye", {{"source", text_signature("Hola")}})}))["status"],
            "annotated");
  EXPECT_TRUE(notes(first).empty());
}

}  // namespace
}  // namespace korvel::assist_testing
