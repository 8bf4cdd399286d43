// The WhatsApp fixture's composer in a real web view: it must behave like
// WhatsApp Web's own Lexical composer, or the assistant's tests against the
// fixture prove nothing. Real key presses (XTEST through xdotool, so the page
// sees trusted events) type into it; a write through the editing command
// over a document range reaches the editor's own state, while a write that
// only changes the DOM does not; emoji and mentions are decorator elements.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "display_test.hpp"

// Last: the X11 headers define macros (None, Bool, Status) that collide with
// GoogleTest's names.
#include <gdk/x11/gdkx.h>
#undef None
#undef Bool
#undef Status

namespace {

using korvel::shell::testing_support::have_program;
using korvel::shell::testing_support::spin_until;
using korvel::shell::testing_support::xdotool;
using Json = nlohmann::json;
using namespace std::chrono_literals;

const std::string composer_page = std::string("file://") + KORVEL_COMPOSER_DIR + "/composer.html";

class Composer : public korvel::shell::testing_support::DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    if (IsSkipped()) return;
    if (!have_program("xdotool"))
      GTEST_SKIP() << "xdotool is needed for real key presses (tools/install-deps.sh)";
    window_ = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window_), 800, 600);
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_window_set_child(GTK_WINDOW(window_), GTK_WIDGET(view_));
    gtk_window_present(GTK_WINDOW(window_));
    load();
  }

  void TearDown() override {
    if (window_ != nullptr) gtk_window_destroy(GTK_WINDOW(window_));
  }

  // Loads the demo page from its folder.
  void load() {
    load_and_wait([&] { webkit_web_view_load_uri(view_, composer_page.c_str()); });
  }

  // Loads a page of its own at WhatsApp's origin with the bundle pasted
  // into a script element, as the WhatsApp fixture embeds it, and mounts
  // the composer in its footer with `options`.
  void load_inline(const Json& options) {
    gchar* bundle = nullptr;
    ASSERT_TRUE(g_file_get_contents(KORVEL_COMPOSER_DIR "/composer.bundle.js", &bundle, nullptr, nullptr));
    std::string html =
        std::string("<!doctype html><meta charset='utf-8'><div id='main'><footer><div></div>") +
        "</footer></div><script>" + bundle + "</script><script>mountComposer(" +
        "document.querySelector('footer div'), " + options.dump() + ");</script>";
    g_free(bundle);
    load_and_wait([&] { webkit_web_view_load_html(view_, html.c_str(), "https://web.whatsapp.com/"); });
  }

  template <class Start>
  void load_and_wait(Start start) {
    bool loaded = false;
    gulong id = g_signal_connect(view_, "load-changed",
                                 G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                                   if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                                 }),
                                 &loaded);
    start();
    spin_until([&] { return loaded; });
    g_signal_handler_disconnect(view_, id);
    ASSERT_TRUE(loaded);
    ASSERT_EQ(call("return typeof window.fixtureComposer"), "object")
        << "the bundle did not mount the composer";
  }

  // Runs `body` as an async function in the page and answers its value.
  Json call(const std::string& body) {
    const auto outcome = korvel::shell::testing_support::call_function(view_, body);
    EXPECT_TRUE(outcome.value.has_value()) << body << ": " << (outcome.done ? outcome.error : "no answer");
    return outcome.value ? Json::parse(*outcome.value) : Json();
  }

  std::string text() { return call("return fixtureComposer.text()").get<std::string>(); }

  // Waits for the editor's text to become `expected` and answers the text.
  std::string text_becomes(const std::string& expected) {
    std::string now;
    spin_until([&] { return (now = text()) == expected; }, 10s);
    return now;
  }

  // Gives the window the X input focus and the composer the page's focus,
  // so that key presses reach the editor.
  void focus_composer() {
    auto xid = gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window_)));
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", std::to_string(xid)}));
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    spin_until([&] { return gtk_window_is_active(GTK_WINDOW(window_)); }, 5s);
    call("fixtureComposer.focus()");
    spin_until([&] { return call("return document.activeElement === fixtureComposer.element") == true; }, 5s);
    ASSERT_EQ(call("return document.activeElement === fixtureComposer.element"), true);
  }

  void type(const std::string& keys) { ASSERT_TRUE(xdotool({"type", "--delay", "15", keys})); }
  void key(const std::string& keys) { ASSERT_TRUE(xdotool({"key", "--clearmodifiers", keys})); }

  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

// The assistant finds the composer through these selectors; each must find
// the fixture's composer first, on the current page shape (the demo page)
// and on the older one (Chinese placeholder, compose-box test id; the bundle
// pasted into a page as the WhatsApp fixture does).
TEST_F(Composer, IsTheFirstMatchOfTheComposerSelectorsOnBothPageShapes) {
  struct Shape {
    const char* name;
    std::function<void()> load;
    std::vector<std::string> selectors;
    bool test_id;
  };
  const std::vector<std::string> both = {
      R"(footer [contenteditable="true"][role="textbox"])",
      R"(footer [contenteditable="true"][data-tab])",
      R"(footer [contenteditable="true"])",
      R"(div[contenteditable="true"][role="textbox"][data-lexical-editor="true"][data-tab="10"])",
  };
  const std::vector<Shape> shapes = {
      {"current", [&] { load(); }, {R"([contenteditable="true"][aria-placeholder="Type a message"])"}, false},
      {"older",
       [&] {
         load_inline(Json{{"placeholder", "输入消息"}, {"testId", true}});
       },
       {R"([contenteditable="true"][aria-placeholder="输入消息"])",
        R"([data-testid="conversation-compose-box-input"][contenteditable="true"])"},
       true},
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.name);
    shape.load();
    auto selectors = both;
    selectors.insert(selectors.end(), shape.selectors.begin(), shape.selectors.end());
    for (const auto& selector : selectors)
      EXPECT_EQ(call("return document.querySelector('#main').querySelector(" + Json(selector).dump() +
                     ") === fixtureComposer.element"),
                true)
          << selector;
    // The test id only where asked for: the assistant must not depend on it.
    EXPECT_EQ(call("return fixtureComposer.element.hasAttribute('data-testid')"), shape.test_id);
  }
}

TEST_F(Composer, RealKeyPressesTypeAsTrustedInputAndEnterSends) {
  call(R"(
    window.seen = [];
    for (const type of ["keydown", "beforeinput", "input"])
      document.addEventListener(type, (e) => seen.push({type, trusted: e.isTrusted}), true);)");
  focus_composer();
  type("Hi there");
  key("shift+Return");
  type("second line");
  EXPECT_EQ(text_becomes("Hi there\nsecond line"), "Hi there\nsecond line");

  // Lexical rendered the text itself, as its own text nodes.
  EXPECT_EQ(call("return [...fixtureComposer.element.querySelectorAll('[data-lexical-text]')]"
                 ".map((s) => s.textContent)"),
            Json::parse(R"(["Hi there", "second line"])"));
  // The page saw the keys as the user's own input: the translation guard
  // listens for exactly these.
  Json seen = call("return seen");
  for (const char* type : {"keydown", "beforeinput", "input"}) {
    auto of_type = [&](const Json& e) { return e["type"] == type; };
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), of_type)) << type << " never reached the page";
  }
  EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](const Json& e) { return e["trusted"] == true; }))
      << seen.dump();

  key("Return");
  EXPECT_EQ(text_becomes(""), "");
  EXPECT_EQ(call("return fixtureComposer.sent()"), Json::parse(R"(["Hi there\nsecond line"])"));
}

// How a script can put a translation into the composer. The editing
// command over a range selecting the whole content is what reaches
// Lexical's own state (and so the message WhatsApp would send); writing the
// DOM directly must not, or the fixture would let a naive assistant pass.
TEST_F(Composer, OnlyTheEditingCommandOverARangeChangesTheEditorsText) {
  const std::string select_all = R"(
    const el = fixtureComposer.element;
    el.focus({preventScroll: true});
    const range = document.createRange();
    range.selectNodeContents(el);
    const selection = getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
  )";
  // The composer's rendered text, in the assistant's canonical form, with
  // emoji images (the editor turns emoji into them) read as their text.
  const std::string rendered =
      R"(((element) => { const copy = element.cloneNode(true); )"
      R"(for (const img of copy.querySelectorAll("img[data-plain-text]")) img.replaceWith(img.dataset.plainText); )"
      R"(element.parentElement.append(copy); const shown = copy.innerText || copy.textContent; copy.remove(); )"
      R"(return shown; })(fixtureComposer.element).replace(/\r\n?/g, "\n"))"
      R"(.replace(/\u00a0/g, " ").replace(/[\u200b\u200e\u200f\ufeff]/g, "").replace(/\n+$/, ""))";
  // The input events a write dispatches, with whether the page sees them as
  // the user's own: the translation guard must tell the assistant's writes
  // from the user's by more than isTrusted.
  call(R"(
    window.writeEvents = [];
    for (const type of ["beforeinput", "input"])
      document.addEventListener(type, (e) => writeEvents.push(type + (e.isTrusted ? " trusted" : "")), true);)");
  struct Case {
    const char* name;
    std::string draft;
    std::string write;
    std::string after;  // the editor's text afterwards
    Json events;
  };
  // The command's beforeinput counts as trusted, and Lexical cancels it and
  // makes the change itself, so no input event follows.
  const Json from_the_command = Json::parse(R"(["beforeinput trusted"])");
  const std::vector<Case> cases = {
      {"insertText into the empty composer", "",
       select_all + "return document.execCommand('insertText', false, 'hello')", "hello", from_the_command},
      {"insertText", "user draft",
       select_all + "return document.execCommand('insertText', false, 'Hola, ¿qué tal? 👋')",
       "Hola, ¿qué tal? 👋", from_the_command},
      {"insertText of two lines", "user draft",
       select_all + "return document.execCommand('insertText', false, 'one\\ntwo')", "one\ntwo",
       from_the_command},
      {"delete", "user draft", select_all + "return document.execCommand('delete')", "", from_the_command},
      {"textContent", "user draft", "fixtureComposer.element.textContent = 'naive'; return true",
       "user draft", Json::array()},
      {"innerHTML", "user draft",
       "fixtureComposer.element.innerHTML = '<p><span>naive</span></p>'; return true", "user draft",
       Json::array()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    call("fixtureComposer.setText(" + Json(c.draft).dump() + "); writeEvents.length = 0");
    ASSERT_EQ(text(), c.draft);
    EXPECT_EQ(call(c.write), true);  // the command's own success flag
    // Lexical answers DOM changes it did not make after the mutations are
    // delivered; give it that turn before looking.
    call("await new Promise((done) => setTimeout(done, 100))");
    EXPECT_EQ(text(), c.after);
    // What a read-back of the composer sees agrees with the editor: a naive
    // write is undone on screen too, so the read-back catches it.
    EXPECT_EQ(call("return " + rendered), c.after);
    EXPECT_EQ(call("return writeEvents"), c.events);
  }
}

TEST_F(Composer, UndoAfterAScriptedWriteBringsTheUsersDraftBack) {
  focus_composer();
  type("my own words");
  ASSERT_EQ(text_becomes("my own words"), "my own words");
  call(R"(
    const range = document.createRange();
    range.selectNodeContents(fixtureComposer.element);
    getSelection().removeAllRanges();
    getSelection().addRange(range);
    document.execCommand('insertText', false, 'translated');)");
  ASSERT_EQ(text(), "translated");
  key("ctrl+z");
  EXPECT_EQ(text_becomes("my own words"), "my own words");
}

TEST_F(Composer, EmojiAndMentionsAreDecoratorElementsInTheText) {
  call(
      "fixtureComposer.setText('Hi '); fixtureComposer.insertEmoji('😀');"
      "fixtureComposer.insertMention('Alice')");
  EXPECT_EQ(text(), "Hi 😀@Alice");
  Json found = call(R"(
    const el = fixtureComposer.element;
    const img = el.querySelector('img[data-plain-text]');
    const mention = el.querySelector('.mention');
    return {
      emoji: img && img.dataset.plainText,
      alt: img && img.alt,
      emojiHolder: img && img.closest('[data-lexical-decorator="true"][contenteditable="false"]') !== null,
      mention: mention && mention.textContent,
      mentionHolder: mention && mention.matches('[data-lexical-decorator="true"][contenteditable="false"]'),
      decorated: el.querySelector('img,[data-lexical-decorator],[contenteditable="false"]') !== null,
    };)");
  EXPECT_EQ(found, Json::parse(R"({"emoji": "😀", "alt": "😀", "emojiHolder": true, "mention": "@Alice",
                                   "mentionHolder": true, "decorated": true})"));
  call("fixtureComposer.clear()");
  EXPECT_EQ(text(), "");
  EXPECT_EQ(call("return fixtureComposer.element.querySelector('img,[data-lexical-decorator]')"), Json());
}

}  // namespace
