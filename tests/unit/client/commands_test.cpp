// Argument decoding and the permission rule of the command table: the texts
// pages receive must match byte for byte, and a body never runs on a failure.

#include "client/commands.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "config.hpp"
#include "support/param_names.hpp"

namespace korvel {
namespace {

struct DecodeCase {
  std::string command;
  std::string args;      // JSON text
  std::string expected;  // "" when decoding succeeds
};

// The rejection text of the command's own decoder, read from the table; ""
// when decoding succeeds.
std::string decode_error(const std::string& command, const Json& args) {
  const Command* row = find_command(command);
  if (row == nullptr) {
    ADD_FAILURE() << "no command " << command;
    return {};
  }
  auto checked = row->check(args);
  return checked ? std::string() : checked.error();
}

class Decoding : public testing::TestWithParam<DecodeCase> {};

TEST_P(Decoding, AnswersTheExactRejectionText) {
  const DecodeCase& c = GetParam();
  EXPECT_EQ(decode_error(c.command, Json::parse(c.args)), c.expected) << c.command << " " << c.args;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Decoding,
    testing::Values(
        // Required keys, absent.
        DecodeCase{"saved_login_read", R"({})",
                   "invalid args `email` for command `saved_login_read`: command saved_login_read missing "
                   "required key email"},
        DecodeCase{"saved_login_read", R"(null)",
                   "invalid args `email` for command `saved_login_read`: command saved_login_read missing "
                   "required key email"},
        DecodeCase{"saved_login_write", R"({"email":"a@b.c"})",
                   "invalid args `password` for command `saved_login_write`: command saved_login_write "
                   "missing required key password"},
        // Keys are decoded in table order: the first failure wins.
        DecodeCase{"saved_login_write", R"({"password":1})",
                   "invalid args `email` for command `saved_login_write`: command saved_login_write missing "
                   "required key email"},
        DecodeCase{"whatsapp_bind", R"({"Ticket":"x"})",
                   "invalid args `ticket` for command `whatsapp_bind`: command whatsapp_bind missing "
                   "required key ticket"},
        // Required keys, null or of the wrong type.
        DecodeCase{"saved_login_remove", R"({"email":null})",
                   "invalid args `email` for command `saved_login_remove`: [json.exception.type_error.302] "
                   "type must be string, but is null"},
        DecodeCase{"whatsapp_bind", R"({"ticket":5})",
                   "invalid args `ticket` for command `whatsapp_bind`: [json.exception.type_error.302] type "
                   "must be string, but is number"},
        DecodeCase{"whatsapp_view", R"({"action":["show"]})",
                   "invalid args `action` for command `whatsapp_view`: [json.exception.type_error.302] type "
                   "must be string, but is array"},
        // Optional keys: absent and null are fine, a wrong type is not.
        DecodeCase{"whatsapp_view", R"({"action":"show"})", ""},
        DecodeCase{
            "whatsapp_view",
            R"({"action":"show","x":null,"y":1,"width":2.5,"height":-3,"covers":null,"userAgent":null})", ""},
        DecodeCase{"whatsapp_view", R"({"action":"show","width":"10"})",
                   "invalid args `width` for command `whatsapp_view`: [json.exception.type_error.302] type "
                   "must be number, but is string"},
        DecodeCase{"whatsapp_view", R"({"action":"show","x":true})",
                   "invalid args `x` for command `whatsapp_view`: [json.exception.type_error.302] type must "
                   "be number, but is boolean"},
        DecodeCase{"whatsapp_view", R"({"action":"show","userAgent":5})",
                   "invalid args `userAgent` for command `whatsapp_view`: [json.exception.type_error.302] "
                   "type must be string, but is number"},
        // Covers: arrays of exactly four numbers.
        DecodeCase{"whatsapp_view", R"({"action":"show","covers":[[1,2,3,4],[0.5,0,10,10]]})", ""},
        DecodeCase{"whatsapp_view", R"({"action":"show","covers":[]})", ""},
        DecodeCase{"whatsapp_view", R"({"action":"show","covers":[[1,2,3]]})",
                   "invalid args `covers` for command `whatsapp_view`: invalid length 3, expected an array "
                   "of exactly four numbers"},
        DecodeCase{"whatsapp_view", R"({"action":"show","covers":[[1,2,3,4,5]]})",
                   "invalid args `covers` for command `whatsapp_view`: invalid length 5, expected an array "
                   "of exactly four numbers"},
        DecodeCase{"whatsapp_view", R"({"action":"show","covers":[[1,2,"3",4]]})",
                   "invalid args `covers` for command `whatsapp_view`: [json.exception.type_error.302] type "
                   "must be number, but is string"},
        DecodeCase{"whatsapp_view", R"({"action":"show","covers":{"a":1}})",
                   "invalid args `covers` for command `whatsapp_view`: [json.exception.type_error.302] type "
                   "must be array, but is object"},
        DecodeCase{"whatsapp_view", R"({"action":"show","covers":[5]})",
                   "invalid args `covers` for command `whatsapp_view`: [json.exception.type_error.302] type "
                   "must be array, but is number"},
        // Assist: any JSON for "file", an array for "items", a boolean for observeAudio.
        DecodeCase{
            "whatsapp_assist",
            R"({"action":"snapshot","key":"k","id":null,"text":"t","items":[1,{"a":2}],"file":{"n":1},"observeAudio":false,"language":"zh"})",
            ""},
        DecodeCase{"whatsapp_assist", R"({"action":"x","file":0})", ""},
        DecodeCase{"whatsapp_assist", R"({"action":"x","items":"a"})",
                   "invalid args `items` for command `whatsapp_assist`: [json.exception.type_error.302] type "
                   "must be array, but is string"},
        DecodeCase{"whatsapp_assist", R"({"action":"x","observeAudio":1})",
                   "invalid args `observeAudio` for command `whatsapp_assist`: "
                   "[json.exception.type_error.302] type must be boolean, but is number"},
        DecodeCase{"whatsapp_assist", R"({"data":{}})",
                   "invalid args `action` for command `whatsapp_assist`: command whatsapp_assist missing "
                   "required key action"},
        // Members the command does not list are ignored.
        DecodeCase{"saved_login_read", R"({"email":"a@b.c","extra":[1,2]})", ""}),
    testing_support::name_by<DecodeCase>([](const DecodeCase& c) {
      return c.command + "_" + testing_support::param_name(c.args) +
             (c.expected.empty() ? "decoded" : "refused");
    }));

TEST(Table, FindsEveryCommandOfThePageContractByItsExactName) {
  ASSERT_EQ(commands().size(), contract::commands.size());
  for (std::size_t i = 0; i < commands().size(); ++i) {
    const Command& row = commands()[i];
    const contract::Command& page_facing = *contract::commands[i];
    EXPECT_EQ(row.name, page_facing.name);
    EXPECT_EQ(find_command(page_facing.name), &row);
    EXPECT_EQ(row.arguments.data(), page_facing.arguments.data()) << row.name;
    EXPECT_EQ(row.messages.data(), page_facing.messages.data()) << row.name;
    std::string other_case(page_facing.name);
    other_case[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(other_case[0])));
    EXPECT_EQ(find_command(other_case), nullptr);
    EXPECT_EQ(find_command(std::string(page_facing.name) + " "), nullptr);
  }
  EXPECT_TRUE(prepare_permission_rule());
}

// A value of each schema type, and one of another type with the reader's
// name for it.
Json good_value(contract::Type type) {
  switch (type) {
    case contract::Type::string:
      return "s";
    case contract::Type::number:
      return 1.5;
    case contract::Type::boolean:
      return true;
    case contract::Type::array:
      return Json::array();
    case contract::Type::covers:
      return Json::array({Json::array({0, 0, 1, 1})});
    case contract::Type::any:
      return Json::object();
  }
  return nullptr;
}
std::pair<Json, std::string> wrong_value(contract::Type type) {
  switch (type) {
    case contract::Type::string:
      return {5, "type must be string, but is number"};
    case contract::Type::number:
      return {"5", "type must be number, but is string"};
    case contract::Type::boolean:
      return {1, "type must be boolean, but is number"};
    case contract::Type::array:
    case contract::Type::covers:
      return {Json::object(), "type must be array, but is object"};
    case contract::Type::any:
      break;
  }
  return {nullptr, ""};
}

// Every row decodes exactly the members its schema lists, in its order and
// with its types: the schema the guide and the declarations are checked
// against is the one the decoder reads.
TEST(Table, DecodesEachCommandByItsSchema) {
  for (const Command& row : commands()) {
    SCOPED_TRACE(std::string(row.name));
    const std::string prefix = "` for command `" + std::string(row.name) + "`: ";
    Json good = Json::object();
    for (const contract::Argument& argument : row.arguments)
      good[std::string(argument.member)] = good_value(argument.type);
    EXPECT_EQ(decode_error(std::string(row.name), good), "");

    for (std::size_t i = 0; i < row.arguments.size(); ++i) {
      const contract::Argument& argument = row.arguments[i];
      const std::string member(argument.member);
      SCOPED_TRACE(member);
      const std::string refused = "invalid args `" + member + prefix;
      Json absent = good;
      absent.erase(member);
      Json null = good;
      null[member] = nullptr;
      if (argument.required) {
        EXPECT_EQ(decode_error(std::string(row.name), absent),
                  refused + "command " + std::string(row.name) + " missing required key " + member);
        EXPECT_EQ(decode_error(std::string(row.name), null),
                  refused + "[json.exception.type_error.302] type must be string, but is null");
      } else {
        EXPECT_EQ(decode_error(std::string(row.name), absent), "");
        EXPECT_EQ(decode_error(std::string(row.name), null), "");
      }
      const auto [value, detail] = wrong_value(argument.type);
      if (detail.empty()) continue;
      // This member wrong and every later one wrong too: the first wins.
      Json wrong = good;
      for (std::size_t later = i; later < row.arguments.size(); ++later) {
        const auto [other, other_detail] = wrong_value(row.arguments[later].type);
        if (!other_detail.empty()) wrong[std::string(row.arguments[later].member)] = other;
      }
      EXPECT_EQ(decode_error(std::string(row.name), wrong),
                refused + "[json.exception.type_error.302] " + detail);
    }
  }
}

TEST(Table, ACommandWithoutArgumentsAcceptsWhateverThePageSends) {
  for (const char* args : {"null", "{}", "[]", "\"x\"", R"({"email":1})"})
    EXPECT_EQ(decode_error("saved_logins", Json::parse(args)), "") << args;
}

TEST(Decoding, KeepsTheDecodedValues) {
  auto view = decode_whatsapp_view(
      Json::parse(R"({"action":"show","x":1,"width":2.5,"covers":[[1,2,3,4]],"userAgent":"UA"})"));
  ASSERT_TRUE(view);
  EXPECT_EQ(view->action, "show");
  EXPECT_EQ(view->x, 1.0);
  EXPECT_FALSE(view->y);
  EXPECT_EQ(view->width, 2.5);
  ASSERT_TRUE(view->covers);
  EXPECT_EQ(view->covers->at(0), (std::array<double, 4>{1, 2, 3, 4}));
  EXPECT_EQ(view->user_agent, "UA");

  auto assist = decode_whatsapp_assist(Json::parse(R"({"action":"a","file":null,"observeAudio":true})"));
  ASSERT_TRUE(assist);
  EXPECT_FALSE(assist->file);
  EXPECT_EQ(assist->observe_audio, true);

  auto write = decode_saved_login_write(Json::parse(R"({"email":" A@B.C ","password":" p "})"));
  ASSERT_TRUE(write);
  EXPECT_EQ(write->email, " A@B.C ");
  EXPECT_EQ(write->password, " p ");
}

}  // namespace
}  // namespace korvel
