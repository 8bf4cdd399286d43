// The snapshot of the assist script on the WhatsApp-like fixture in a real
// web view, in both page shapes: which messages it reports in which order,
// their entries by kind, the stamps of the translation notes in place, and
// the members it leaves out when it has no value for them.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "chat_test.hpp"

namespace korvel::assist_testing {
namespace {

using nlohmann::json;

class Snapshot : public ChatTest {};

INSTANTIATE_TEST_SUITE_P(Shapes, Snapshot, testing::Values("classic", "2026"),
                         [](const auto& info) { return "shape_" + info.param; });

std::string message_key(int i) {
  std::string n = std::to_string(i);
  return "3EB0000000000000" + std::string(4 - n.size(), '0') + n;
}

json numbered_chat(int count) {
  json messages = json::array();
  for (int i = 0; i < count; ++i)
    messages.push_back(
        {{"out", i % 2 == 1}, {"key", message_key(i)}, {"text", "Message " + std::to_string(i)}});
  return {{"label", "Maria Garcia"},
          {"chatId", "4915123456789@c.us"},
          {"phone", "+49 1512 3456789"},
          {"messages", messages}};
}

TEST_P(Snapshot, EntriesInViewComeFirstNewestFirst) {
  const int count = 10;
  open(numbered_chat(count));
  // Rows a third of the visible band high (the band lies between the
  // header and the composer's footer), each message 4 px inside its row:
  // exactly three messages are in view wherever the list stops on a row.
  run(R"(
      const list = document.querySelector('#main .messages');
      const band = document.querySelector('#main footer').getBoundingClientRect().top -
                   document.querySelector('#main header').getBoundingClientRect().bottom;
      const style = document.createElement('style');
      style.textContent = '#main .messages { padding: 0 !important } ' +
        '#main .messages [role="row"] { height: ' + Math.floor(band / 3) + 'px; overflow: hidden } ' +
        '#main .message-in, #main .message-out { margin: 4px 0 !important }';
      document.head.append(style);
      window.scrollRows = (rows) => {
        list.scrollTop = list.scrollHeight - list.clientHeight - rows * Math.floor(band / 3);
      };)");
  struct Case {
    int rows_up;             // how far the list is scrolled up from the newest message, in rows
    std::vector<int> order;  // the orders of the entries, in the snapshot's order
  };
  const Case cases[] = {
      {0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {3, {3, 4, 5, 0, 1, 2, 6, 7, 8, 9}},
      {7, {7, 8, 9, 0, 1, 2, 3, 4, 5, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("scrolled up by " + std::to_string(c.rows_up) + " rows");
    run("scrollRows(" + std::to_string(c.rows_up) + ");");
    json answer = snapshot();
    std::vector<int> order;
    for (const auto& m : answer["messages"]) {
      order.push_back(m["order"]);
      // Order 0 is the newest message.
      EXPECT_EQ(m["id"], message_key(count - 1 - m["order"].get<int>()));
    }
    EXPECT_EQ(order, c.order) << answer.dump(1);
  }
}

TEST_P(Snapshot, EntriesForEachKindOfMessage) {
  open({{"label", "Maria Garcia"},
        {"chatId", "4915123456789@c.us"},
        {"phone", "+49 1512 3456789"},
        {"messages",
         {
             {{"out", false}, {"key", message_key(1)}, {"text", "Old text"}},
             {{"out", true},
              {"key", message_key(2)},
              {"text", "Yes, 500 pieces."},
              {"quote", {{"author", "Maria Garcia"}, {"text", "Do you have stock?"}}}},
             {{"out", false}, {"key", message_key(3)}, {"media", {{"kind", "video"}}}},
             {{"out", false},
              {"key", message_key(4)},
              {"media", {{"kind", "video"}}},
              {"text", "The factory"}},
             {{"out", true}, {"key", message_key(5)}, {"media", {{"kind", "voice"}}}},
             {{"out", false}, {"key", message_key(6)}, {"viewOnce", true}, {"text", "Photo"}},
             {{"out", false}, {"key", message_key(7)}},  // nothing to read
         }}});
  json messages = snapshot()["messages"];
  auto text = [](int key, const char* direction, int order, const char* part, const std::string& body) {
    return json{{"id", message_key(key)},
                {"direction", direction},
                {"order", order},
                {"part", part},
                {"kind", "text"},
                {"body", body},
                {"source", text_signature(body)}};
  };
  // View-once messages and rows without text or media are left out; a
  // voice message has neither body nor source; no note is in place, so no
  // entry has an annotation.
  const json expected = {
      {{"id", message_key(5)},
       {"direction", "outbound"},
       {"order", 0},
       {"part", "body"},
       {"kind", "audio"},
       {"ready", false}},
      {{"id", message_key(4)},
       {"direction", "inbound"},
       {"order", 1},
       {"part", "body"},
       {"kind", "video"},
       {"body", "The factory"},
       {"ready", false}},
      {{"id", message_key(3)},
       {"direction", "inbound"},
       {"order", 2},
       {"part", "body"},
       {"kind", "video"},
       {"body", "[视频]"},
       {"ready", false}},
      text(2, "outbound", 3, "body", "Yes, 500 pieces."),
      text(2, "outbound", 3, "quote", "Do you have stock?"),
      text(1, "inbound", 4, "body", "Old text"),
  };
  EXPECT_EQ(messages, expected) << messages.dump(1);
}

// A note that "annotate" put under a message is reported by its stamp as
// long as it still belongs to the message's text in the language asked for,
// with notes wanted; otherwise the snapshot removes it.
TEST_P(Snapshot, AnnotationsWhileTheNotesStillFit) {
  const std::string body = "Hola, ¿tienen stock?", quoted = "Sí, 500 piezas.";
  const json chat = {{"label", "Maria Garcia"},
                     {"chatId", "4915123456789@c.us"},
                     {"phone", "+49 1512 3456789"},
                     {"messages",
                      {{{"out", false},
                        {"key", message_key(1)},
                        {"text", body},
                        {"quote", {{"author", "You"}, {"text", quoted}}}},
                       {{"out", false}, {"key", message_key(2)}, {"media", {{"kind", "voice"}}}}}}};
  const json items = {
      {{"id", message_key(1)}, {"text", "Hello"}, {"source", text_signature(body)}, {"stamp", "b"}},
      {{"id", message_key(1)},
       {"part", "quote"},
       {"text", "Yes"},
       {"source", text_signature(quoted)},
       {"stamp", "q"}},
      {{"id", message_key(2)}, {"text", "Hi"}, {"original", "Hola"}, {"stamp", "v"}}};
  struct Case {
    const char* what;
    std::string change;                // a page script run after the annotation
    json request;                      // the snapshot's request members
    const char *body, *quote, *voice;  // the annotations reported, "" for none
    int notes;                         // notes left in the page
  };
  const json observing = {{"observeAudio", true}};
  const Case cases[] = {
      {"in place", "", observing, "b", "q", "v", 3},
      {"the message text edited",
       "document.querySelector('[data-id$=\"" + message_key(1) +
           "\"] [dir=\"ltr\"] span').firstChild.data = 'Hola, ¿hay stock?';",
       observing, "", "q", "v", 2},
      {"the quote gone", "document.querySelector('.quoted').remove();", observing, "b", "(no entry)", "v", 2},
      {"another language", "", {{"observeAudio", true}, {"language", "en"}}, "", "", "", 0},
      {"notes not wanted", "", {{"observeAudio", false}}, "", "", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    open(chat);
    ASSERT_EQ(assist("annotate", {{"items", items}})["status"], "annotated");
    if (!c.change.empty()) run(c.change);
    json answer = snapshot(c.request);
    auto annotation = [&](const std::string& part, int key) {
      json e = entry(answer, message_key(key), part);
      if (e.is_null()) return std::string("(no entry)");
      return e.value("annotation", std::string());
    };
    EXPECT_EQ(annotation("body", 1), c.body) << answer;
    EXPECT_EQ(annotation("quote", 1), c.quote);
    EXPECT_EQ(annotation("body", 2), c.voice);
    EXPECT_EQ(run("return document.querySelectorAll('[data-nobrel-translation]').length"), c.notes);
  }
}

// The body entries of a snapshot as "id: text", newest first.
std::vector<std::string> bodies(const json& answer) {
  std::vector<std::pair<int, std::string>> found;
  for (const auto& m : answer["messages"])
    if (m["part"] == "body")
      found.emplace_back(m["order"], m["id"].get<std::string>() + ": " + m["body"].get<std::string>());
  std::sort(found.begin(), found.end());
  std::vector<std::string> out;
  for (auto& [order, text] : found) out.push_back(text);
  return out;
}

// Discovery keeps the rows it found while the conversation panel stays as
// it was: every change WhatsApp makes in place, and another chat drawn into
// the same panel, must show in the next snapshot (each case follows two
// snapshots of the unchanged panel).
TEST_P(Snapshot, RowsFollowEveryChangeOfThePanel) {
  json chat = numbered_chat(3);
  // A message without any id: its row id comes from what it shows.
  chat["messages"].push_back({{"out", false}, {"dataId", nullptr}, {"text", "No id here"}});
  json other = numbered_chat(2);
  other["label"] = "Ana Souza";
  other["chatId"] = "5511987654321@c.us";
  other["phone"] = "+55 11 98765 4321";
  other["messages"][0]["text"] = "Olá";
  open(chat);
  const std::string first_key = key_;
  // The text node of the message showing `text`.
  run(R"(window.textOf = (text) => {
        const walker = document.createTreeWalker(document.querySelector('#main'), NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) if (node.data === text) return node;
        throw new Error('no text ' + text);
      };)");
  const std::string id0 = message_key(0), id1 = message_key(1), id2 = message_key(2);
  const std::string renamed = message_key(7);
  json answer = snapshot();
  ASSERT_EQ(bodies(answer).size(), 4u) << answer.dump(1);
  const std::string unnamed = bodies(answer)[0].substr(0, bodies(answer)[0].find(':'));
  EXPECT_EQ(unnamed.rfind("visible-", 0), 0u) << unnamed;
  struct Case {
    const char* what;
    std::string change;
    // The first item: whether the id-less row's id stays ("same") or is
    // another ("new"); then the other rows.
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"a text edited in place",
       "textOf('Message 1').data = 'Message 1, edited';",
       {"same", id2 + ": Message 2", id1 + ": Message 1, edited", id0 + ": Message 0"}},
      {"the id-less message's text edited in place",
       "textOf('No id here').data = 'Still no id';",
       {"new", id2 + ": Message 2", id1 + ": Message 1, edited", id0 + ": Message 0"}},
      // Changes of notes alone keep the rows; any other change beside them
      // does not.
      {"a note written, and the id-less message's text edited beside it",
       "const text = textOf('Still no id'); const note = document.createElement('div');"
       "note.dataset.nobrelTranslation = 'body'; note.textContent = 'Translated';"
       "text.parentElement.closest('.message-in').append(note); text.data = 'Yet another text';",
       {"new", id2 + ": Message 2", id1 + ": Message 1, edited", id0 + ": Message 0"}},
      {"a message id changed in place",
       "const holder = document.querySelector('[data-id*=\"" + std::string("3EB00000000000000002") +
           "\"]'); holder.setAttribute('data-id', holder.getAttribute('data-id').replace('0002', '0007'));",
       {"same", renamed + ": Message 2", id1 + ": Message 1, edited", id0 + ": Message 0"}},
      {"a row removed in place",
       "document.querySelector('[data-id*=\"3EB00000000000000001\"]').closest('[role=row]').remove();",
       {"same", renamed + ": Message 2", id0 + ": Message 0"}},
  };
  std::string unnamed_now = unnamed;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    snapshot();
    run(c.change);
    answer = snapshot();
    std::vector<std::string> got = bodies(answer);
    ASSERT_EQ(got.size(), c.expected.size()) << answer.dump(1);
    const std::string id = got[0].substr(0, got[0].find(':'));
    if (c.expected[0] == "new") {
      EXPECT_NE(id, unnamed_now) << "the id-less row kept the id of what it showed before";
      unnamed_now = id;
    } else {
      EXPECT_EQ(id, unnamed_now);
    }
    for (size_t i = 1; i < got.size(); ++i) EXPECT_EQ(got[i], c.expected[i]);
    EXPECT_EQ(answer["key"], first_key);
  }
  // Another chat drawn into the same panel element, and another chat opened.
  // The chat drawn into the old panel has no message ids, so that the 2026
  // page names it by its title and no click on its header draws the page
  // anew around another panel.
  json drawn = other;
  for (auto& m : drawn["messages"]) m["dataId"] = nullptr;
  for (const bool same_panel : {true, false}) {
    SCOPED_TRACE(same_panel ? "another chat in the same panel" : "another chat opened");
    open(chat);
    snapshot();
    snapshot();
    if (same_panel) {
      run("document.querySelector('#main').dataset.kept = 'yes'; fixture.switchChat(" + drawn.dump() + ");");
      ASSERT_EQ(run("return document.querySelector('#main').dataset.kept"), "yes");
    } else {
      run("fixture.openChat(" + other.dump() + ");");
    }
    answer = snapshot();
    EXPECT_EQ(answer["label"], "Ana Souza");
    EXPECT_NE(answer["key"], first_key);
    std::vector<std::string> texts;
    for (const auto& body : bodies(answer)) texts.push_back(body.substr(body.find(": ") + 2));
    EXPECT_EQ(texts, (std::vector<std::string>{"Message 1", "Olá"})) << answer.dump(1);
    if (!same_panel) {
      EXPECT_EQ(bodies(answer), (std::vector<std::string>{id1 + ": Message 1", id0 + ": Olá"}));
    }
    EXPECT_EQ(run("return document.querySelector('#main').dataset.kept === 'yes'"), same_panel);
  }
}

// After changes inside the panel, discovery reads again only the rows they
// touched and keeps the others: each change must give the same snapshot as
// a discovery that finds everything afresh (the page record of the rows
// dropped), and show what it changed.
TEST_P(Snapshot, RowsReadAgainAfterAChangeEqualAWholeReading) {
  json chat = numbered_chat(6);
  chat["messages"][2]["quote"] = {{"author", "Maria Garcia"}, {"text", "Quoted text"}};
  // Two messages without any id showing the same: their row ids count them.
  for (int i = 0; i < 2; ++i) {
    chat["messages"].push_back({{"out", false},
                                {"dataId", nullptr},
                                {"sender", "[10:00, 20/12/2026] Maria Garcia: "},
                                {"text", "Same text"}});
  }
  // The page's own helpers: the text node showing `text`, the row around
  // it, and a copy of a row with another message key and text.
  const std::string helpers = R"(
      window.textOf = (text) => {
        const walker = document.createTreeWalker(document.querySelector('#main'), NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) if (node.data === text) return node;
        throw new Error('no text ' + text);
      };
      window.rowOf = (text) => textOf(text).parentElement.closest('[role="row"]');
      window.copyOf = (text, key, shown) => {
        const copy = rowOf(text).cloneNode(true);
        const holder = copy.querySelector('[data-id]');
        holder.setAttribute('data-id', holder.getAttribute('data-id').replace(/3EB0\d+/, key));
        const walker = document.createTreeWalker(copy, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) if (node.data === text) node.data = shown;
        return copy;
      };
      window.list = () => document.querySelector('#main .messages');)";
  struct Case {
    const char* what;
    std::string change;
    std::string shows;  // a body ("id: text") the snapshot must hold, or "" for none
    std::string gone;   // a body it must no longer hold, or ""
  };
  const std::string id1 = message_key(1), id3 = message_key(3), id4 = message_key(4), id5 = message_key(5);
  const std::string added = message_key(8), inserted = message_key(9);
  const Case cases[] = {
      {"a new message appended", "list().append(copyOf('Message 5', '" + added + "', 'A new one'));",
       added + ": A new one", ""},
      {"a receipt's icon changed inside a row",
       "const icon = rowOf('Message 3').querySelector('[data-icon^=\"msg-\"]');"
       "icon.setAttribute('data-icon', 'msg-dblcheck-ack'); icon.querySelector('title').textContent = "
       "'read';",
       id3 + ": Message 3", ""},
      {"a row's text edited", "textOf('Message 3').data = 'Message 3, edited';", id3 + ": Message 3, edited",
       id3 + ": Message 3"},
      {"a row inserted in the middle",
       "list().insertBefore(copyOf('Message 4', '" + inserted + "', 'In between'), rowOf('Message 4'));",
       inserted + ": In between", ""},
      {"a quote's text changed", "textOf('Quoted text').data = 'Quoted, edited';", "", ""},
      {"a reaction added",
       "const pill = document.createElement('div'); pill.setAttribute('role', 'button');"
       "pill.setAttribute('aria-label', 'Reaction 👍'); pill.textContent = '👍';"
       "rowOf('Message 4').querySelector('.message-in,.message-out').append(pill);",
       id4 + ": Message 4", ""},
      {"rows removed", "rowOf('Message 1').remove(); rowOf('Message 5').remove();", "", id5 + ": Message 5"},
      {"every row drawn anew with equal-looking elements",
       "list().replaceChildren(...Array.from(list().children, (row) => row.cloneNode(true)));",
       id5 + ": Message 5", ""},
      {"a bubble turned outbound",
       "rowOf('Message 4').querySelector('.message-in').className = 'message-out focusable-list-item';",
       id4 + ": Message 4", ""},
      {"a message id changed in place",
       "const holder = rowOf('Message 1').querySelector('[data-id]');"
       "holder.setAttribute('data-id', holder.getAttribute('data-id').replace('" +
           id1 + "', '" + added + "'));",
       added + ": Message 1", id1 + ": Message 1"},
      {"an attribute of a row element changed", "rowOf('Message 0').toggleAttribute('data-changed');", "",
       ""},
      {"a row emptied of its message", "rowOf('Message 2').firstElementChild.remove();", "", ""},
      {"a row filled with a message",
       "const row = document.createElement('div'); row.setAttribute('role', 'row'); list().append(row);"
       "row.append(copyOf('Message 5', '" +
           added + "', 'Filled in').firstElementChild);",
       added + ": Filled in", ""},
      {"several changes at once",
       "textOf('Message 0').data = 'Zero'; rowOf('Message 1').remove();"
       "list().append(copyOf('Message 5', '" +
           added + "', 'Last'));",
       added + ": Last", id1 + ": Message 1"},
      {"the first of two id-less rows showing the same removed", "rowOf('Same text').remove();", "", ""},
      {"a row added before two id-less rows showing the same",
       "list().insertBefore(rowOf('Same text').cloneNode(true), rowOf('Same text'));", "", ""},
      {"the first of two id-less rows showing the same given a message id",
       "rowOf('Same text').querySelector('.message-in').setAttribute('data-id',"
       "  document.querySelector('#main [data-id]').getAttribute('data-id').replace(/3EB0\\d+/, '" +
           added + "'));",
       added + ": Same text", ""},
      {"the first of two id-less rows showing the same edited", "textOf('Same text').data = 'Other text';",
       "", ""},
      {"another chat's rows drawn into the same list",
       "const rows = Array.from(list().children, (row) => row.cloneNode(true)); list().replaceChildren();"
       "for (const row of rows) { for (const holder of row.querySelectorAll('[data-id]'))"
       "  holder.setAttribute('data-id', holder.getAttribute('data-id').replace('4915123456789', "
       "'5511987654321'));"
       "  list().append(row); }",
       "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    open(chat);
    run(helpers);
    snapshot();
    snapshot();
    run(c.change);
    const json read_again = snapshot();
    run("window.__nobrelChatRows.observer.disconnect(); delete window.__nobrelChatRows;");
    const json whole = snapshot();
    EXPECT_EQ(read_again, whole);
    const auto got = bodies(read_again);
    if (!c.shows.empty()) {
      EXPECT_NE(std::find(got.begin(), got.end(), c.shows), got.end()) << read_again.dump(1);
    }
    if (!c.gone.empty()) {
      EXPECT_EQ(std::find(got.begin(), got.end(), c.gone), got.end()) << read_again.dump(1);
    }
  }
}

TEST_P(Snapshot, MembersWithoutAValueAreLeftOut) {
  struct Case {
    const char* what;
    json chat;
    bool phone, composer;
  };
  json no_footer = numbered_chat(2);
  no_footer["noComposer"] = true;
  // A chat of a group: no phone number anywhere.
  json group = numbered_chat(2);
  group["chatId"] = "120363040000000000@g.us";
  group["phone"] = "";
  group["label"] = "Buyers";
  const Case cases[] = {
      {"a contact with a number", numbered_chat(2), true, true},
      {"no composer footer", no_footer, true, false},
      {"no number known", group, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    open(c.chat);
    json answer = snapshot();
    EXPECT_EQ(answer["status"], "active");
    EXPECT_EQ(answer["liveDraft"], true);
    EXPECT_FALSE(answer.contains("voiceSentId")) << answer;
    EXPECT_EQ(answer.contains("phoneNumber"), c.phone) << answer;
    if (c.phone) {
      EXPECT_EQ(answer["phoneNumber"], "4915123456789");
    }
    ASSERT_EQ(answer.contains("composerBounds"), c.composer) << answer;
    if (c.composer) {
      // The footer spans the conversation panel: the insets are the
      // panel's, as fractions of the window's width.
      json expected =
          run("const panel = document.querySelector('#main').getBoundingClientRect();"
              "return [panel.left / innerWidth, (innerWidth - panel.right) / innerWidth];");
      EXPECT_GT(expected[0].get<double>(), 0.1);
      EXPECT_NEAR(answer["composerBounds"][0].get<double>(), expected[0].get<double>(), 1e-9);
      EXPECT_NEAR(answer["composerBounds"][1].get<double>(), expected[1].get<double>(), 1e-9);
    }
  }
}

}  // namespace
}  // namespace korvel::assist_testing
