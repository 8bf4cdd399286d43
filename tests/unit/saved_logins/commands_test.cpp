// The four saved-login commands: the order of their checks, the login-page
// rule, their jobs on the file and the secret store, and what survives a fault.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "fakes.hpp"
#include "support/erp_origin.hpp"

namespace korvel::saved_logins {
namespace {

using testing::change_password_page;
using testing::entries;
using testing::FakeWebView;
using testing::file_bytes;
using testing::login_page;
using testing::main_view;
using testing::put_file;
using testing::temporary_name;
using testing::TestClient;
using testing::Unchangeable;

const std::string unavailable = "系统密码存储暂不可用。";
const std::string bad_email = "请选择有效的登录邮箱。";
const std::string bad_password = "密码无法保存到系统密码存储。";
const std::string wrong_page = "只可在岚舟桌面登录页面管理已保存账号。";

const CommandResult null_result = Json(nullptr);

CommandResult refused(const std::string& message) { return std::unexpected(message); }

ino_t inode_of(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

class SavedLoginCommands : public ::testing::Test {
 protected:
  TestClient client;
  testing::FakeSecretStore& secrets = client.fake();
  const std::filesystem::path file = client.accounts_file();
};

TEST_F(SavedLoginCommands, ListsNothingAtFirstAndTheFirstSaveCreatesDirectoryAndFile) {
  EXPECT_EQ(client.list(), Json::array());
  EXPECT_FALSE(std::filesystem::exists(client.data_dir()));
  EXPECT_EQ(client.write("a@x.test", "pw"), null_result);
  EXPECT_EQ(file_bytes(file), R"(["a@x.test"])");
  EXPECT_EQ(client.list(), Json::array({"a@x.test"}));
  EXPECT_EQ(entries(client.data_dir()), std::vector<std::string>{"saved-login-accounts.json"});
}

TEST_F(SavedLoginCommands, SavesAreListedSortedByBytes) {
  for (const char* address : {"c@x.test", "b@x.test", "a@x.test", "B@x.test", "_@x.test"})
    ASSERT_EQ(client.write(address, "pw"), null_result);
  // "B@x.test" is lowered to "b@x.test", which is already listed.
  EXPECT_EQ(file_bytes(file), R"(["_@x.test","a@x.test","b@x.test","c@x.test"])");
  EXPECT_EQ(client.list(), Json::array({"_@x.test", "a@x.test", "b@x.test", "c@x.test"}));
}

TEST_F(SavedLoginCommands, SavingAgainReplacesOnlyThePasswordAndLeavesTheFileAsItWas) {
  ASSERT_EQ(client.write("a@x.test", "first"), null_result);
  ASSERT_EQ(client.write("c@x.test", "other"), null_result);
  const auto before = file_bytes(file);
  const auto inode = inode_of(file);
  EXPECT_EQ(client.write("  A@X.test\t", "second"), null_result);
  EXPECT_EQ(file_bytes(file), before);
  EXPECT_EQ(inode_of(file), inode);  // not even rewritten with the same bytes
  EXPECT_EQ(client.read("a@x.test"), Json("second"));
  EXPECT_EQ(secrets.items().size(), 2u);
}

TEST_F(SavedLoginCommands, TheAddressIsStoredNormalisedAndFoundByAnySpelling) {
  ASSERT_EQ(client.write("  Foo.Bar@Example.COM \t\n", "pw"), null_result);
  EXPECT_EQ(client.list(), Json::array({"foo.bar@example.com"}));
  EXPECT_EQ(secrets.item("foo.bar@example.com"), "pw");
  for (const char* spelling : {"foo.bar@example.com", "FOO.BAR@EXAMPLE.COM",
                               "\xE3\x80\x80"
                               "Foo.bar@example.Com "})
    EXPECT_EQ(client.read(spelling), Json("pw")) << spelling;
  EXPECT_EQ(client.remove("FOO.bar@example.com "), null_result);
  EXPECT_EQ(file_bytes(file), "[]");
}

TEST_F(SavedLoginCommands, PasswordsAreKeptByteForByte) {
  std::string wide;  // 4096 bytes of UTF-8: 1365 three-byte characters and one more byte
  for (int i = 0; i < 1365; ++i) wide += "密";
  wide += "x";
  const std::string passwords[] = {
      " leading", "trailing ", "  both  ", "\t tab\nnewline\r", "密码 ünïcødé 🔑", std::string(4096, 'p'),
      wide,
  };
  for (const auto& password : passwords) {
    SCOPED_TRACE(password.substr(0, 20));
    ASSERT_EQ(client.write("a@x.test", password), null_result);
    EXPECT_EQ(secrets.item("a@x.test"), password);
    EXPECT_EQ(client.read("a@x.test"), Json(password));
  }
}

TEST_F(SavedLoginCommands, UnacceptablePasswordsAreRefusedBeforeAnythingIsTouched) {
  const std::string passwords[] = {"", std::string(4097, 'p'), std::string("a\0b", 3), std::string(1, '\0')};
  for (const auto& password : passwords) {
    SCOPED_TRACE(password.size());
    EXPECT_EQ(client.write("a@x.test", password), refused(bad_password));
  }
  EXPECT_TRUE(secrets.calls().empty());
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(SavedLoginCommands, ReadingAnUnlistedAddressAnswersNullWithoutTheSecretStore) {
  secrets.put("ghost@x.test", "left by a save cut short");
  ASSERT_EQ(client.write("a@x.test", "pw"), null_result);
  const auto calls = secrets.calls().size();
  EXPECT_EQ(client.read("ghost@x.test"), null_result);
  EXPECT_EQ(secrets.calls().size(), calls);
  EXPECT_EQ(file_bytes(file), R"(["a@x.test"])");
}

TEST_F(SavedLoginCommands, RemovingAnUnlistedAddressDeletesOnlyItsLeftoverItem) {
  ASSERT_EQ(client.write("a@x.test", "pw"), null_result);
  secrets.put("ghost@x.test", "left by a save cut short");
  const auto before = file_bytes(file);
  EXPECT_EQ(client.remove("Ghost@x.test"), null_result);
  EXPECT_EQ(secrets.items(), (std::map<std::string, std::string>{{"a@x.test", "pw"}}));
  EXPECT_EQ(file_bytes(file), before);
  // With nothing left to delete, or a store that cannot delete, the answer
  // is the same: the address is not listed either way.
  EXPECT_EQ(client.remove("ghost@x.test"), null_result);
  secrets.fail_delete = true;
  EXPECT_EQ(client.remove("ghost@x.test"), null_result);
  EXPECT_EQ(file_bytes(file), before);
}

TEST_F(SavedLoginCommands, AListedAddressWhoseItemWentAwayReadsAsNull) {
  ASSERT_EQ(client.write("a@x.test", "pw"), null_result);
  ASSERT_EQ(secrets.delete_password("a@x.test"), SecretOutcome::success);
  EXPECT_EQ(client.read("a@x.test"), null_result);
}

TEST_F(SavedLoginCommands, AStoredPasswordThatIsNotUtf8IsStoreUnavailable) {
  ASSERT_EQ(client.write("a@x.test", "pw"), null_result);
  for (const std::string bytes : {"\xFF", "\xC0\xAF", "\xED\xA0\x80", "abc\xE2\x82", "\xF4\x90\x80\x80"}) {
    secrets.put("a@x.test", bytes);
    EXPECT_EQ(client.read("a@x.test"), refused(unavailable));
  }
}

TEST_F(SavedLoginCommands, RemovingKeepsTheOrderOfTheOthersAndTheLastLeavesAnEmptyArray) {
  // Written by hand: unsorted, with a duplicate.
  put_file(file, R"(["c@x.test","a@x.test","b@x.test","a@x.test"])");
  secrets.put("a@x.test", "pw");
  EXPECT_EQ(client.remove("a@x.test"), null_result);
  EXPECT_EQ(file_bytes(file), R"(["c@x.test","b@x.test"])");
  EXPECT_FALSE(secrets.item("a@x.test"));
  // An address listed without an item is removed all the same.
  EXPECT_EQ(client.remove("c@x.test"), null_result);
  EXPECT_EQ(client.remove("b@x.test"), null_result);
  EXPECT_EQ(file_bytes(file), "[]");
  EXPECT_EQ(client.list(), Json::array());
}

TEST_F(SavedLoginCommands, SavingIntoAHandWrittenFileSortsItAllAndKeepsItsDuplicates) {
  put_file(file, R"(["c@x.test","a@x.test","a@x.test"])");
  EXPECT_EQ(client.write("b@x.test", "pw"), null_result);
  EXPECT_EQ(file_bytes(file), R"(["a@x.test","a@x.test","b@x.test","c@x.test"])");
}

// Which command may be called from which page. `everywhere` commands may also
// be called from "/change-password".
TEST_F(SavedLoginCommands, AnswerOnlyOnTheirLoginPages) {
  const std::string erp(config::erp_origin);
  const std::string host = testing_support::erp_authority;
  std::string upper_host = host;
  std::ranges::transform(upper_host, upper_host.begin(), ::toupper);
  struct Case {
    const char* name;
    std::string label;
    std::optional<std::string> url;
    bool login_allows;            // saved_login_read and saved_login_remove
    bool change_password_allows;  // saved_logins and saved_login_write
  };
  const Case cases[] = {
      {"login page", "main", erp + "/login", true, true},
      {"login page with query and fragment", "main", erp + "/login?next=%2F#top", true, true},
      {"explicit default port", "main", "https://" + testing_support::erp_explicit_port_authority + "/login",
       true, true},
      {"upper-case host", "main", "https://" + upper_host + "/login", true, true},
      {"change-password page", "main", erp + "/change-password", false, true},
      {"change-password page with query", "main", erp + "/change-password?x=1", false, true},
      {"login with a trailing slash", "main", erp + "/login/", false, false},
      {"change-password with a trailing slash", "main", erp + "/change-password/", false, false},
      {"path in other case", "main", erp + "/Login", false, false},
      {"percent-encoded path", "main", erp + "/%6Cogin", false, false},
      {"below the login path", "main", erp + "/login/x", false, false},
      {"root", "main", erp + "/", false, false},
      {"workspace", "main", erp + "/whatsapp", false, false},
      {"other port", "main", "https://" + testing_support::erp_other_port_authority + "/login", false, false},
      {"plain http", "main", "http://" + host + "/login", false, false},
      {"subdomain", "main", "https://www." + host + "/login", false, false},
      {"user name", "main", "https://user@" + host + "/login", false, false},
      {"password", "main", "https://:secret@" + host + "/login", false, false},
      {"other origin", "main", "https://example.com/login", false, false},
      {"blank page", "main", "about:blank", false, false},
      {"not a URL", "main", "login", false, false},
      {"URL unreadable", "main", std::nullopt, false, false},
      {"pane web view", "korvel-whatsapp-web", erp + "/login", false, false},
      {"other window", "main-2", erp + "/login", false, false},
      {"label in other case", "Main", erp + "/login", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto caller = std::make_shared<FakeWebView>(c.label, c.url);
    auto expect = [&](bool allowed, const CommandResult& result, const CommandResult& when_allowed) {
      if (allowed)
        EXPECT_EQ(result, when_allowed);
      else
        EXPECT_EQ(result, refused(wrong_page));
    };
    bool login_allows = c.login_allows;
    bool everywhere = c.change_password_allows;
    expect(everywhere, client.list(caller), Json::array());
    expect(login_allows, client.read("a@x.test", caller), null_result);
    expect(everywhere, client.write("a@x.test", "pw", caller), null_result);
    expect(login_allows, client.remove("a@x.test", caller), null_result);
    std::error_code error;
    std::filesystem::remove(file, error);
  }
  EXPECT_EQ(client.list(nullptr), refused(wrong_page));
}

TEST_F(SavedLoginCommands, CheckTheAddressThenThePasswordThenThePageThenTheDirectory) {
  auto elsewhere = main_view(std::string(config::erp_origin) + "/");
  auto change_password = main_view(change_password_page);
  struct Case {
    const char* name;
    std::function<CommandResult()> call;
    std::string message;
  };
  const Case cases[] = {
      {"read: bad address on change-password", [&] { return client.read("nobody", change_password); },
       bad_email},
      {"remove: bad address on change-password", [&] { return client.remove("a@b", change_password); },
       bad_email},
      {"read: bad address elsewhere", [&] { return client.read("", elsewhere); }, bad_email},
      {"write: bad address and bad password elsewhere", [&] { return client.write("x", "", elsewhere); },
       bad_email},
      {"write: bad password elsewhere", [&] { return client.write("a@x.test", "", elsewhere); },
       bad_password},
      {"write: bad password, no directory", [&] { return client.write("a@x.test", std::string(4097, 'x')); },
       bad_password},
      {"write: good arguments elsewhere", [&] { return client.write("a@x.test", "pw", elsewhere); },
       wrong_page},
      {"list elsewhere, no directory", [&] { return client.list(elsewhere); }, wrong_page},
      {"read on change-password, no directory", [&] { return client.read("a@x.test", change_password); },
       wrong_page},
      {"list, no directory", [&] { return client.list(); }, unavailable},
      {"read, no directory", [&] { return client.read("a@x.test"); }, unavailable},
      {"write, no directory", [&] { return client.write("a@x.test", "pw", change_password); }, unavailable},
      {"remove, no directory", [&] { return client.remove("a@x.test"); }, unavailable},
  };
  client.shell.set_data_dir(std::nullopt);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), refused(c.message));
  }
  // A relative directory would put the file wherever the process happens to be.
  client.shell.set_data_dir("relative/data");
  EXPECT_EQ(client.write("a@x.test", "pw"), refused(unavailable));
  EXPECT_FALSE(std::filesystem::exists("relative"));
  EXPECT_TRUE(secrets.calls().empty());
}

TEST_F(SavedLoginCommands, WithoutTheManagedStoreEveryCommandIsStoreUnavailable) {
  korvel::App bare{client.shell, client.runtime, client.launcher, {}};
  EXPECT_EQ(client.run(saved_logins(CommandContext{main_view(), bare})), refused(unavailable));
  EXPECT_EQ(client.run(saved_login_write(CommandContext{main_view(), bare}, {"a@x.test", "pw"})),
            refused(unavailable));
}

// Every command against a store it cannot use; `file` holds `bytes` before and after.
void expect_all_unavailable(TestClient& client, const std::filesystem::path& file,
                            const std::optional<std::string>& bytes) {
  EXPECT_EQ(client.list(), refused(unavailable));
  EXPECT_EQ(client.read("a@x.test"), refused(unavailable));
  EXPECT_EQ(client.write("b@x.test", "pw"), refused(unavailable));
  EXPECT_EQ(client.remove("a@x.test"), refused(unavailable));
  EXPECT_EQ(file_bytes(file), bytes);
}

TEST_F(SavedLoginCommands, ACorruptFileIsNeitherRepairedNorDeleted) {
  const std::string corrupt[] = {"", "{}", R"(["a@x.test",1])", R"(["a@x.test"]])"};
  for (const auto& bytes : corrupt) {
    SCOPED_TRACE(bytes);
    put_file(file, bytes);
    expect_all_unavailable(client, file, bytes);
  }
  EXPECT_TRUE(secrets.calls().empty());  // a save that cannot read the list stores nothing
  EXPECT_EQ(entries(client.data_dir()), std::vector<std::string>{"saved-login-accounts.json"});
}

TEST_F(SavedLoginCommands, ADirectoryInTheWayOfTheFileIsStoreUnavailable) {
  std::filesystem::create_directories(file / "inside");
  expect_all_unavailable(client, file, std::nullopt);
  EXPECT_TRUE(std::filesystem::is_directory(file / "inside"));
  EXPECT_TRUE(secrets.items().empty());
}

TEST_F(SavedLoginCommands, AFileInTheWayOfTheDirectoryIsStoreUnavailable) {
  put_file(client.data_dir(), "not a directory");
  EXPECT_EQ(client.list(), refused(unavailable));
  EXPECT_EQ(client.write("a@x.test", "pw"), refused(unavailable));
  EXPECT_EQ(file_bytes(client.data_dir()), "not a directory");
  EXPECT_TRUE(secrets.items().empty());
}

TEST_F(SavedLoginCommands, ASecretStoreWriteFailureLeavesTheFileUntouched) {
  ASSERT_EQ(client.write("a@x.test", "pw"), null_result);
  secrets.fail_store = true;
  EXPECT_EQ(client.write("b@x.test", "pw"), refused(unavailable));
  EXPECT_EQ(client.write("a@x.test", "new"), refused(unavailable));
  EXPECT_EQ(file_bytes(file), R"(["a@x.test"])");
  // The new list, written while the store was at work, went with the failure.
  EXPECT_FALSE(std::filesystem::exists(client.data_dir() / temporary_name()));
  secrets.fail_store = false;
  EXPECT_EQ(secrets.item("a@x.test"), "pw");
  EXPECT_FALSE(secrets.item("b@x.test"));
  for (const auto& call : secrets.calls()) EXPECT_NE(call.operation, "delete");
}

TEST_F(SavedLoginCommands, AFileWriteFailureAfterTheSecretStoreWriteDeletesTheItemAgain) {
  ASSERT_EQ(client.write("a@x.test", "pw"), null_result);
  // An item that existed before, for an unlisted address, goes too: its old
  // password was already overwritten.
  secrets.put("b@x.test", "old");
  std::filesystem::create_directories(client.data_dir() / temporary_name() / "inside");
  EXPECT_EQ(client.write("b@x.test", "new"), refused(unavailable));
  EXPECT_EQ(client.write("c@x.test", "new"), refused(unavailable));
  EXPECT_EQ(file_bytes(file), R"(["a@x.test"])");
  EXPECT_EQ(secrets.items(), (std::map<std::string, std::string>{{"a@x.test", "pw"}}));
  // A listed address needs no file write, so it still saves.
  EXPECT_EQ(client.write("a@x.test", "pw2"), null_result);
  EXPECT_EQ(secrets.item("a@x.test"), "pw2");
}

TEST_F(SavedLoginCommands, AnUnwritableDataDirectoryLosesNothing) {
  ASSERT_EQ(client.write("a@x.test", "pw"), null_result);
  std::string why;
  auto frozen = Unchangeable::make(client.data_dir(), why);
  if (!frozen) GTEST_SKIP() << why;
  EXPECT_EQ(client.write("b@x.test", "pw"), refused(unavailable));
  EXPECT_EQ(client.remove("a@x.test"), refused(unavailable));
  EXPECT_EQ(client.list(), Json::array({"a@x.test"}));
  EXPECT_EQ(file_bytes(file), R"(["a@x.test"])");
  EXPECT_FALSE(secrets.item("b@x.test"));
  // The failed removal could not change the file, so the item stays too.
  EXPECT_EQ(client.read("a@x.test"), Json("pw"));
  frozen.reset();
  EXPECT_EQ(client.remove("a@x.test"), null_result);
  EXPECT_EQ(file_bytes(file), "[]");
  EXPECT_FALSE(secrets.item("a@x.test"));
}

TEST_F(SavedLoginCommands, AFailedRenameLeavesNoTemporaryFileAndDeletesTheItem) {
  ASSERT_EQ(client.write("a@x.test", "pw"), null_result);
  std::string why;
  auto frozen = Unchangeable::make(file, why);
  if (!frozen) GTEST_SKIP() << why;
  EXPECT_EQ(client.write("b@x.test", "pw"), refused(unavailable));
  EXPECT_EQ(file_bytes(file), R"(["a@x.test"])");
  EXPECT_EQ(entries(client.data_dir()), std::vector<std::string>{"saved-login-accounts.json"});
  EXPECT_FALSE(secrets.item("b@x.test"));
}

TEST_F(SavedLoginCommands, ASecretStoreDeleteFailureLeavesAnUnlistedItemThatTheNextRemovalDeletes) {
  ASSERT_EQ(client.write("a@x.test", "pw"), null_result);
  secrets.fail_delete = true;
  EXPECT_EQ(client.remove("a@x.test"), refused(unavailable));
  // The file went first: the address is no longer listed, its item is left.
  EXPECT_EQ(file_bytes(file), "[]");
  EXPECT_EQ(client.read("a@x.test"), null_result);
  EXPECT_EQ(secrets.item("a@x.test"), "pw");
  secrets.fail_delete = false;
  EXPECT_EQ(client.remove("a@x.test"), null_result);
  EXPECT_FALSE(secrets.item("a@x.test"));
}

TEST_F(SavedLoginCommands, ASecretStoreThatCannotAnswerFailsReadingAndRemovingAndChangesNothing) {
  ASSERT_EQ(client.write("a@x.test", "pw"), null_result);
  secrets.fail_fetch = true;
  EXPECT_EQ(client.read("a@x.test"), refused(unavailable));
  EXPECT_EQ(client.remove("a@x.test"), refused(unavailable));
  EXPECT_EQ(file_bytes(file), R"(["a@x.test"])");
  EXPECT_EQ(secrets.item("a@x.test"), "pw");
}

TEST_F(SavedLoginCommands, AJobThatEndsAbnormallyMakesTheStoreUnusableFromThenOn) {
  ASSERT_EQ(client.write("a@x.test", "pw"), null_result);
  secrets.throw_next = true;
  EXPECT_EQ(client.write("b@x.test", "pw"), refused(unavailable));
  EXPECT_TRUE(client.logins->broken());
  const auto calls = secrets.calls().size();
  expect_all_unavailable(client, file, R"(["a@x.test"])");
  EXPECT_EQ(secrets.calls().size(), calls);  // no job ran
}

TEST_F(SavedLoginCommands, SavesIssuedTogetherAllLandSortedAndOnceOffTheMainThread) {
  constexpr int saves = 48;
  std::vector<std::string> addresses;
  for (int i = saves - 1; i >= 0; --i) addresses.push_back("user" + std::to_string(i) + "@x.test");
  std::vector<std::future<CommandResult>> answers;
  for (size_t i = 0; i < addresses.size(); ++i) {
    // Every address twice, in two spellings, to race a save against its own duplicate.
    std::string upper = addresses[i];
    std::ranges::transform(upper, upper.begin(), ::toupper);
    const std::string password = "pw" + std::to_string(i);
    answers.push_back(client.call("saved_login_write", {{"email", addresses[i]}, {"password", password}}));
    answers.push_back(client.call("saved_login_write", {{"email", " " + upper + " "}, {"password", password}},
                                  main_view(change_password_page)));
  }
  for (auto& answer : answers) EXPECT_EQ(answer.get(), null_result);

  std::vector<std::string> sorted = addresses;
  std::ranges::sort(sorted);
  EXPECT_EQ(client.list(), Json(sorted));
  EXPECT_EQ(secrets.items().size(), addresses.size());
  EXPECT_EQ(secrets.most_at_once(), 1);  // one job at a time, secret-store calls included
  // The calls arrived on the main thread; none of the secret-store work ran there.
  ASSERT_FALSE(secrets.calls().empty());
  for (const auto& call : secrets.calls()) EXPECT_NE(call.thread, client.shell.main_thread());
  EXPECT_EQ(entries(client.data_dir()), std::vector<std::string>{"saved-login-accounts.json"});
}

TEST_F(SavedLoginCommands, AnswerTheirResultsThroughTheCommandTable) {
  // The whole call path, with the permission rule in front.
  auto call = [&](const std::string& name, Json args) { return client.call(name, std::move(args)).get(); };
  EXPECT_EQ(call("saved_login_write", {{"email", "A@x.test"}, {"password", " pw "}}), null_result);
  EXPECT_EQ(call("saved_logins", nullptr), Json::array({"a@x.test"}));
  EXPECT_EQ(call("saved_login_read", {{"email", "a@X.test"}}), Json(" pw "));
  EXPECT_EQ(call("saved_login_remove", {{"email", "a@x.test"}}), null_result);
  EXPECT_EQ(call("saved_logins", nullptr), Json::array());
}

}  // namespace
}  // namespace korvel::saved_logins
