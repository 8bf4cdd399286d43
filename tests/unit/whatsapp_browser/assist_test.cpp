// whatsapp_assist against a fake pane: who may ask, every limit of the
// request with its message, when the pane has no chat, what the pane's
// function receives, and what becomes of its answer.

#include "whatsapp_browser/assist.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "pane_fakes.hpp"

namespace korvel::whatsapp_browser {
namespace {

using namespace testing_fakes;
using namespace std::chrono_literals;
using Done = std::function<void(WebView::ScriptResult)>;

namespace m = contract::messages;
const std::string access_refused(m::assist_access_refused);
const std::string invalid_action(m::assist_invalid_action);
const std::string invalid_language(m::assist_invalid_language);
const std::string invalid_items(m::assist_invalid_items);
const std::string invalid_attachment(m::assist_invalid_attachment);
const std::string invalid_voice_note(m::assist_invalid_voice_note);
const std::string unreadable(m::assist_unreadable);
const std::string timed_out(m::assist_timed_out);
const std::string too_large(m::assist_too_large);

const std::string ok_answer = R"({"status":"ok"})";

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

Json item(Json extra = Json::object()) {
  Json out = {{"id", "m1"}, {"text", "hello"}};
  out.update(extra);
  return out;
}

Json file(std::string name = "a.pdf", std::string type = "application/pdf", std::string data = "QQ==") {
  return {{"name", std::move(name)}, {"type", std::move(type)}, {"data", std::move(data)}};
}

Json mp3(Json extra = Json::object()) {
  Json out = {{"action", "prepare-voice-note"}, {"id", "op-1"}, {"file", file("a.mp3", "audio/mpeg")}};
  out.update(extra);
  return out;
}

// The workspace with a live lease and a loaded pane that answers every call
// with `ok_answer` unless a test says otherwise.
struct AssistApp : PaneApp {
  std::shared_ptr<FakeWebView> pane_view;

  AssistApp() {
    EXPECT_TRUE(bind_granted(profile_a, 60000));
    pane_view = open_pane();
    answer_with(ok_answer);
  }

  void answer_with(WebView::ScriptResult result) {
    pane_view->answer_calls_with([result](const FakeWebView::FunctionCall&, Done done) { done(result); });
  }

  // The command's answer; a refusal must be one the page contract lists for
  // the command, since the guide and the declarations list no other.
  CommandResult ask(const Json& args, std::chrono::milliseconds wait = answer_wait) {
    auto decoded = decode_whatsapp_assist(args);
    if (!decoded) return std::unexpected("decoding failed: " + decoded.error());
    CommandResult answer =
        run(runtime, assist(CommandContext{.caller = main, .app = app}, std::move(*decoded), wait));
    if (!answer) {
      EXPECT_NE(std::ranges::find(contract::whatsapp_assist.messages, answer.error()),
                contract::whatsapp_assist.messages.end())
          << answer.error();
    }
    return answer;
  }
};

CommandResult raw(std::string text) { return CommandValue(RawJson{std::move(text)}); }

struct RequestCase {
  const char* name;
  Json args;
  std::string refusal;  // empty: the request reaches the pane
};

class Requests : public testing::TestWithParam<RequestCase> {};

TEST_P(Requests, AreCheckedBeforeAnythingRunsInThePane) {
  const RequestCase& c = GetParam();
  AssistApp p;
  const CommandResult answer = p.ask(c.args);
  if (c.refusal.empty()) {
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->dump(), ok_answer);
    EXPECT_EQ(p.pane_view->calls().size(), 1u);
  } else {
    EXPECT_EQ(answer, CommandResult(std::unexpected(c.refusal)));
    EXPECT_TRUE(p.pane_view->calls().empty());
  }
}

const std::string chinese_8192 = repeat("中", 8192);

INSTANTIATE_TEST_SUITE_P(
    Limits, Requests,
    testing::Values(
        RequestCase{"action_in_other_case", {{"action", "Snapshot"}}, invalid_action},
        RequestCase{"action_unknown", {{"action", "status"}}, invalid_action},
        RequestCase{"key_850_bytes", {{"action", "snapshot"}, {"key", repeat("k", 850)}}, ""},
        RequestCase{"key_851_bytes", {{"action", "snapshot"}, {"key", repeat("k", 851)}}, invalid_action},
        RequestCase{"key_of_284_three_byte_characters",
                    {{"action", "snapshot"}, {"key", repeat("键", 284)}},
                    invalid_action},
        RequestCase{"id_180_bytes", {{"action", "snapshot"}, {"id", repeat("i", 180)}}, ""},
        RequestCase{"id_181_bytes", {{"action", "snapshot"}, {"id", repeat("i", 181)}}, invalid_action},
        RequestCase{"text_8192_chinese_characters", {{"action", "fill"}, {"text", chinese_8192}}, ""},
        RequestCase{
            "text_8193_characters", {{"action", "fill"}, {"text", repeat("a", 8193)}}, invalid_action},
        RequestCase{"text_checked_before_language",
                    {{"action", "fill"}, {"text", repeat("a", 8193)}, {"language", "EN"}},
                    invalid_action},
        RequestCase{"language_en", {{"action", "annotate"}, {"language", "en"}}, ""},
        RequestCase{"language_yue", {{"action", "annotate"}, {"language", "yue"}}, ""},
        RequestCase{"language_zh_Hant", {{"action", "annotate"}, {"language", "zh-Hant"}}, ""},
        RequestCase{"language_null_is_zh", {{"action", "annotate"}, {"language", nullptr}}, ""},
        RequestCase{"language_EN", {{"action", "annotate"}, {"language", "EN"}}, invalid_language},
        RequestCase{"language_e", {{"action", "annotate"}, {"language", "e"}}, invalid_language},
        RequestCase{"language_zh_CN", {{"action", "annotate"}, {"language", "zh-CN"}}, invalid_language},
        RequestCase{"language_zh_hant", {{"action", "annotate"}, {"language", "zh-hant"}}, invalid_language},
        RequestCase{"language_empty", {{"action", "annotate"}, {"language", ""}}, invalid_language},
        RequestCase{
            "language_four_letters", {{"action", "annotate"}, {"language", "engl"}}, invalid_language},
        RequestCase{"language_checked_before_items",
                    {{"action", "annotate"}, {"language", "e"}, {"items", {1}}},
                    invalid_language},
        RequestCase{"items_48", {{"action", "annotate"}, {"items", Json(std::vector<Json>(48, item()))}}, ""},
        RequestCase{"items_49",
                    {{"action", "annotate"}, {"items", Json(std::vector<Json>(49, item()))}},
                    invalid_items},
        RequestCase{"item_part_body_quote_or_no_string",
                    {{"action", "annotate"},
                     {"items", {item({{"part", "body"}}), item({{"part", "quote"}}), item({{"part", 7}})}}},
                    ""},
        RequestCase{
            "item_part_Body", {{"action", "annotate"}, {"items", {item({{"part", "Body"}})}}}, invalid_items},
        RequestCase{"item_original_null_and_other_members",
                    {{"action", "annotate"},
                     {"items", {item({{"original", nullptr}, {"source", 1}, {"stamp", {}}})}}},
                    ""},
        RequestCase{
            "item_id_a_number", {{"action", "annotate"}, {"items", {item({{"id", 5}})}}}, invalid_items},
        RequestCase{
            "item_id_missing", {{"action", "annotate"}, {"items", {Json{{"text", "t"}}}}}, invalid_items},
        RequestCase{"item_id_181_bytes",
                    {{"action", "annotate"}, {"items", {item({{"id", repeat("i", 181)}})}}},
                    invalid_items},
        RequestCase{"item_text_100000_characters",
                    {{"action", "annotate"},
                     {"items", {item({{"text", repeat("字", 100000)}, {"original", repeat("a", 100000)}})}}},
                    ""},
        RequestCase{"item_text_100001_characters",
                    {{"action", "annotate"}, {"items", {item({{"text", repeat("a", 100001)}})}}},
                    invalid_items},
        RequestCase{
            "item_text_missing", {{"action", "annotate"}, {"items", {Json{{"id", "m"}}}}}, invalid_items},
        RequestCase{"item_original_100001_characters",
                    {{"action", "annotate"}, {"items", {item({{"original", repeat("a", 100001)}})}}},
                    invalid_items},
        RequestCase{"item_not_an_object", {{"action", "annotate"}, {"items", {"m1"}}}, invalid_items},
        RequestCase{"attach", {{"action", "attach"}, {"file", file()}}, ""},
        RequestCase{
            "attach_name_255_characters", {{"action", "attach"}, {"file", file(repeat("名", 255))}}, ""},
        RequestCase{"attach_name_256_characters",
                    {{"action", "attach"}, {"file", file(repeat("a", 256))}},
                    invalid_attachment},
        RequestCase{"attach_name_empty", {{"action", "attach"}, {"file", file("")}}, invalid_attachment},
        RequestCase{
            "attach_name_with_slash", {{"action", "attach"}, {"file", file("a/b.pdf")}}, invalid_attachment},
        RequestCase{"attach_name_with_backslash",
                    {{"action", "attach"}, {"file", file("a\\b.pdf")}},
                    invalid_attachment},
        RequestCase{"attach_name_with_nul",
                    {{"action", "attach"}, {"file", file(std::string("a\0b", 3))}},
                    invalid_attachment},
        RequestCase{"attach_name_with_unit_separator",
                    {{"action", "attach"}, {"file", file("a\x1f.pdf")}},
                    invalid_attachment},
        RequestCase{"attach_name_with_delete",
                    {{"action", "attach"}, {"file", file("a\x7f.pdf")}},
                    invalid_attachment},
        RequestCase{"attach_name_with_next_line",
                    {{"action", "attach"}, {"file", file("a\u0085.pdf")}},
                    invalid_attachment},
        RequestCase{"attach_name_with_application_program_command",
                    {{"action", "attach"}, {"file", file("a\u009f.pdf")}},
                    invalid_attachment},
        RequestCase{
            "attach_name_with_no_break_space", {{"action", "attach"}, {"file", file("a\u00a0.pdf")}}, ""},
        RequestCase{
            "attach_type_120_bytes", {{"action", "attach"}, {"file", file("a", repeat("t", 120))}}, ""},
        RequestCase{"attach_type_121_bytes",
                    {{"action", "attach"}, {"file", file("a", repeat("t", 121))}},
                    invalid_attachment},
        RequestCase{
            "attach_data_empty", {{"action", "attach"}, {"file", file("a", "t", "")}}, invalid_attachment},
        RequestCase{"attach_data_largest",
                    {{"action", "attach"}, {"file", file("a", "t", repeat("A", 11184812))}},
                    ""},
        RequestCase{"attach_data_one_byte_over",
                    {{"action", "attach"}, {"file", file("a", "t", repeat("A", 11184813))}},
                    invalid_attachment},
        RequestCase{"attach_without_file", {{"action", "attach"}}, invalid_attachment},
        RequestCase{
            "attach_file_not_an_object", {{"action", "attach"}, {"file", "a.pdf"}}, invalid_attachment},
        RequestCase{"attach_type_missing",
                    {{"action", "attach"}, {"file", {{"name", "a"}, {"data", "QQ=="}}}},
                    invalid_attachment},
        RequestCase{"file_of_other_actions_unchecked", {{"action", "fill"}, {"file", "anything"}}, ""},
        RequestCase{"voice_note", mp3(), ""},
        RequestCase{"voice_note_type_audio_mp3", mp3({{"file", file("a.mp3", "audio/mp3")}}),
                    invalid_voice_note},
        RequestCase{"voice_note_name_in_upper_case", mp3({{"file", file("a.MP3", "audio/mpeg")}}),
                    invalid_voice_note},
        RequestCase{"voice_note_without_id", mp3({{"id", nullptr}}), invalid_voice_note},
        RequestCase{"voice_note_without_data_fails_the_attachment_check_first",
                    mp3({{"id", ""}, {"file", {{"name", "a.MP3"}, {"type", "audio/mp3"}}}}),
                    invalid_attachment}),
    [](const testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

TEST(Assist, EveryActionReachesThePane) {
  AssistApp p;
  for (const contract::assist::Action& action : contract::assist::actions)
    EXPECT_EQ(p.ask(mp3({{"action", action.name}})), raw(ok_answer)) << action.name;
}

TEST(Assist, OnlyTheWorkspaceWithALiveLeaseMayAskAndHearsNothingElse) {
  AssistApp p;
  const Json bad_action = {{"action", "not-an-action"}};
  EXPECT_TRUE(p.ask({{"action", "login-status"}}));
  p.main->navigate(erp("/whatsapp/"));
  EXPECT_TRUE(p.ask({{"action", "login-status"}}));

  for (const char* path : {"/", "/whatsapp/chat", "/login"}) {
    p.main->navigate(erp(path));
    EXPECT_EQ(p.ask(bad_action), CommandResult(std::unexpected(access_refused))) << path;
  }
  auto popup = p.shell.add("popup", erp("/whatsapp"));
  auto decoded = decode_whatsapp_assist(bad_action);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(run(p.runtime, whatsapp_assist(CommandContext{.caller = popup, .app = p.app}, *decoded)),
            CommandResult(std::unexpected(access_refused)));

  p.main->navigate(erp("/whatsapp"));
  p.clock->advance(60s);  // the lease has lapsed
  EXPECT_EQ(p.ask(bad_action), CommandResult(std::unexpected(access_refused)));
  EXPECT_EQ(p.pane_view->calls().size(), 2u);
}

TEST(Assist, APaneWithoutALoadedWhatsappPageAnswersNoChat) {
  const Json no_chat = {{"status", "no-chat"}};
  struct Case {
    const char* name;
    std::function<void(AssistApp&)> make;
  } cases[] = {
      {"reloading", [](AssistApp& p) { p.pane->page_loaded()->store(false); }},
      {"away_from_whatsapp", [](AssistApp& p) { p.pane_view->navigate("https://other.korvel.test/"); }},
      {"url_unreadable", [](AssistApp& p) { p.pane_view->navigate(std::nullopt); }},
      {"no_pane", [](AssistApp& p) { EXPECT_TRUE(p.pane_view->close()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AssistApp p;
    c.make(p);
    for (const char* action : {"login-status", "voice-attachment-status"}) {
      auto answer = p.ask({{"action", action}});
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(*answer, CommandValue(no_chat));
    }
    // The request's own checks still come first.
    EXPECT_EQ(p.ask({{"action", "annotate"}, {"language", "EN"}}),
              CommandResult(std::unexpected(invalid_language)));
    EXPECT_TRUE(p.pane_view->calls().empty());
  }
}

TEST(Assist, ThePaneGetsTheWholeArgumentObjectThroughAConstantFunction) {
  AssistApp p;
  Json with_proto = file();
  with_proto["__proto__"] = {{"x", 1}};
  ASSERT_TRUE(p.ask({{"action", "snapshot"}, {"ignored", 1}}));
  ASSERT_TRUE(p.ask({{"action", "attach"},
                     {"key", "k"},
                     {"id", "i"},
                     {"text", "t"},
                     {"items", {item()}},
                     {"file", with_proto},
                     {"observeAudio", true},
                     {"language", "en"},
                     {"resolveContactNumber", true}}));
  ASSERT_TRUE(p.ask({{"action", "voice-attachment-status"},
                     {"key", "k"},
                     {"id", "i"},
                     {"text", "cancel"},
                     {"language", "en"}}));
  const auto calls = p.pane_view->calls();
  ASSERT_EQ(calls.size(), 3u);

  auto request = [&](std::size_t i) {
    EXPECT_EQ(calls[i].form, WebView::ResultForm::text);
    EXPECT_EQ(calls[i].arguments.size(), 1u);
    EXPECT_EQ(calls[i].arguments.at(0).first, "request");
    return Json::parse(calls[i].arguments.at(0).second);
  };
  EXPECT_EQ(request(0), Json::parse(R"({"action":"snapshot","key":"","id":"","text":"","items":[],"file":null,
                                       "observeAudio":false,"resolveContactNumber":false,"language":"zh"})"));
  EXPECT_EQ(request(1), (Json{{"action", "attach"},
                              {"key", "k"},
                              {"id", "i"},
                              {"text", "t"},
                              {"items", {item()}},
                              {"file", with_proto},
                              {"observeAudio", true},
                              {"resolveContactNumber", false},
                              {"language", "en"}}));
  EXPECT_EQ(request(2), (Json{{"key", "k"}, {"id", "i"}, {"text", "cancel"}}));

  // The body never changes with the request, and the origin is written in.
  EXPECT_EQ(calls[0].body, assist_body());
  EXPECT_EQ(calls[1].body, assist_body());
  EXPECT_EQ(calls[2].body, voice_probe_body());
  const std::string origin = "\"" + std::string(config::whatsapp_origin) + "\"";
  for (const std::string* body : {&assist_install_body(), &voice_probe_body()}) {
    EXPECT_NE(body->find(origin), std::string::npos);
    EXPECT_EQ(body->find("@WHATSAPP_ORIGIN@"), std::string::npos);
  }
  // The call of the document's copy holds nothing of the script.
  EXPECT_LT(assist_body().size(), 1000u);
}

struct AnswerCase {
  const char* name;
  // Answers the pane's call, or leaves it unanswered.
  std::function<void(Done&)> answer;
  CommandResult expected;
};

const std::string largest = "\"" + repeat("x", max_answer_bytes - 2) + "\"";
const std::string one_too_many = "\"" + repeat("x", max_answer_bytes - 1) + "\"";

class Answers : public testing::TestWithParam<AnswerCase> {};

TEST_P(Answers, PassThroughOnceValidOrGiveTheirMessage) {
  const AnswerCase& c = GetParam();
  AssistApp p;
  std::vector<Done> held;  // calls the test leaves unanswered until the end
  p.pane_view->answer_calls_with([&](const FakeWebView::FunctionCall&, Done done) {
    c.answer(done);
    if (done) held.push_back(std::move(done));
  });
  // An answered call ends the wait as soon as its answer is in, so only the
  // cases that must time out get a short wait; the others get one long enough
  // for a 12 MiB answer on a loaded machine under the sanitizers.
  const bool times_out = !c.expected && c.expected.error() == timed_out;
  const CommandResult answer = p.ask({{"action", "snapshot"}}, times_out ? 300ms : 10s);
  if (c.expected) {
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_NE(answer->raw(), nullptr);  // passed through, not parsed and written out again
    EXPECT_TRUE(answer->dump() == c.expected->dump());
  } else {
    EXPECT_EQ(answer, c.expected);
  }
  // A late answer finds nobody waiting and does no harm.
  for (Done& done : held) done(ok_answer);
  p.shell.drain();
}

INSTANTIATE_TEST_SUITE_P(
    Pane, Answers,
    testing::Values(
        AnswerCase{"object", [](Done& d) { std::exchange(d, {})(R"({"status":"ok","rows":[1,2]})"); },
                   raw(R"({"status":"ok","rows":[1,2]})")},
        AnswerCase{"any_json_value", [](Done& d) { std::exchange(d, {})("[null, 1.5e3]"); },
                   raw("[null, 1.5e3]")},
        AnswerCase{"largest", [](Done& d) { std::exchange(d, {})(largest); }, raw(largest)},
        AnswerCase{"one_byte_too_large", [](Done& d) { std::exchange(d, {})(one_too_many); },
                   std::unexpected(too_large)},
        AnswerCase{"too_large_and_not_json",
                   [](Done& d) { std::exchange(d, {})(repeat("x", max_answer_bytes + 1)); },
                   std::unexpected(too_large)},
        AnswerCase{"not_json", [](Done& d) { std::exchange(d, {})("{status: 'ok'}"); },
                   std::unexpected(unreadable)},
        AnswerCase{"two_values", [](Done& d) { std::exchange(d, {})("{} {}"); }, std::unexpected(unreadable)},
        AnswerCase{"empty", [](Done& d) { std::exchange(d, {})(""); }, std::unexpected(unreadable)},
        AnswerCase{"script_threw", [](Done& d) { std::exchange(d, {})(std::unexpected("TypeError: boom")); },
                   std::unexpected(unreadable)},
        AnswerCase{"after_the_wait", [](Done&) {}, std::unexpected(timed_out)},
        AnswerCase{"dropped_unanswered", [](Done& d) { d = {}; }, std::unexpected(timed_out)},
        AnswerCase{"twice",
                   [](Done& d) {
                     d(R"({"n":1})");
                     std::exchange(d, {})(R"({"n":2})");
                   },
                   raw(R"({"n":1})")}),
    [](const testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

TEST(Assist, ACallTheShellCannotMakeIsUnreadable) {
  AssistApp p;
  p.shell.stop();  // the event loop has ended: the call is answered at once with an error
  EXPECT_EQ(p.ask({{"action", "snapshot"}}), CommandResult(std::unexpected(unreadable)));
}

TEST(Assist, RequestsInFlightAreNotSerialised) {
  AssistApp p;
  std::promise<Done> first_call;
  std::atomic<int> calls{0};
  p.pane_view->answer_calls_with([&](const FakeWebView::FunctionCall& call, Done done) {
    if (calls.fetch_add(1) == 0)
      first_call.set_value(std::move(done));
    else
      done(R"({"request":)" + call.arguments.at(0).second + "}");
  });
  auto decoded = decode_whatsapp_assist({{"action", "snapshot"}, {"id", "first"}});
  auto first = testing_support::start(
      p.runtime, assist(CommandContext{.caller = p.main, .app = p.app}, std::move(*decoded), answer_wait));
  Done answer_first = first_call.get_future().get();
  auto second = p.ask({{"action", "snapshot"}, {"id", "second"}});
  ASSERT_TRUE(second);
  EXPECT_EQ(Json::parse(second->dump())["request"]["id"], "second");
  EXPECT_EQ(first.wait_for(0s), std::future_status::timeout);
  answer_first(R"({"status":"first"})");
  EXPECT_EQ(first.get(), raw(R"({"status":"first"})"));
}

TEST(Assist, FocusGoesBackOnlyForTypedDraftsThatAskForIt) {
  struct Case {
    const char* name;
    Json args;
    std::string answer;
    int focus_requests;
  } cases[] = {
      {"typed_draft",
       {{"action", "translate-draft"}, {"id", "typing-1"}},
       R"({"status":"ok","restoreFocus":true})",
       1},
      {"restore_focus_false",
       {{"action", "translate-draft"}, {"id", "typing-1"}},
       R"({"restoreFocus":false})",
       0},
      {"restore_focus_a_string",
       {{"action", "translate-draft"}, {"id", "typing-1"}},
       R"({"restoreFocus":"true"})",
       0},
      {"restore_focus_missing", {{"action", "translate-draft"}, {"id", "typing-1"}}, R"({"status":"ok"})", 0},
      {"answer_not_an_object", {{"action", "translate-draft"}, {"id", "typing-1"}}, "[true]", 0},
      {"restore_focus_nested_only",
       {{"action", "translate-draft"}, {"id", "typing-1"}},
       R"({"inner":{"restoreFocus":true}})",
       0},
      {"other_draft",
       {{"action", "translate-draft"}, {"id", "draft-typing-1"}},
       R"({"restoreFocus":true})",
       0},
      {"other_action", {{"action", "fill"}, {"id", "typing-1"}}, R"({"restoreFocus":true})", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool focus_fails : {false, true}) {
      AssistApp p;
      if (focus_fails) p.main->focus_error = "the window is gone";
      p.answer_with(c.answer);
      // restoreFocus stays in the answer, which is the pane's text as it came.
      EXPECT_EQ(p.ask(c.args), raw(c.answer));
      EXPECT_EQ(p.main->focuses.load(), c.focus_requests);
      EXPECT_EQ(p.pane_view->focuses.load(), 0);
    }
  }
}

}  // namespace
}  // namespace korvel::whatsapp_browser
