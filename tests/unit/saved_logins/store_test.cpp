// The store's own rules: the address rule, the accounts file and the lock
// that runs jobs one at a time off the main thread.

#include "saved_logins/store.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <thread>

#include "fakes.hpp"
#include "support/run_task.hpp"

namespace korvel::saved_logins {
namespace {

using testing::entries;
using testing::file_bytes;
using testing::put_file;
using testing::TempDir;
using testing::temporary_name;
using testing::Unchangeable;

// One row of the address table: `typed` goes in as the user entered it, and `normalised` is the
// exact text expected back, so the row checks trimming and lower-casing as well as acceptance.
struct EmailCase {
  const char* name;
  std::string typed;
  std::optional<std::string> normalised;  // nothing: rejected
};

// Builds addresses of an exact byte length, so the length limit can be tested on both sides: 242
// letters plus the 12-byte domain make 254 bytes and pass, 243 make 255 and are refused.
std::string repeat(char c, size_t n) { return std::string(n, c); }

TEST(NormalizedEmail, FollowsTheAddressRule) {
  const std::string domain = "@example.com";  // 12 bytes
  // Literals are split after a hex escape wherever the next letter is itself a hex digit:
  // "\xA0foo" would take the f into the escape. The NUL row gives its length, 3 + 1 + 12 = 16,
  // because a string built from the bare literal would stop at the NUL and be refused merely for
  // lacking an at sign.
  const EmailCase cases[] = {
      {"plain", "a@b.c", "a@b.c"},
      {"upper-case ASCII lowered", "Foo.Bar@Example.COM", "foo.bar@example.com"},
      {"spaces tabs newlines trimmed", " \t\r\n foo@example.com \n\t ", "foo@example.com"},
      {"vertical tab and form feed trimmed", "\v\ffoo@example.com\f\v", "foo@example.com"},
      {"no-break space trimmed",
       "\xC2\xA0"
       "foo@example.com\xC2\xA0",
       "foo@example.com"},
      {"next line trimmed",
       "\xC2\x85"
       "foo@example.com\xC2\x85",
       "foo@example.com"},
      {"ogham space mark trimmed",
       "\xE1\x9A\x80"
       "foo@example.com",
       "foo@example.com"},
      {"en quad and hair space trimmed",
       "\xE2\x80\x80"
       "foo@example.com\xE2\x80\x8A",
       "foo@example.com"},
      {"line and paragraph separators trimmed",
       "\xE2\x80\xA8"
       "foo@example.com\xE2\x80\xA9",
       "foo@example.com"},
      {"narrow no-break and math space trimmed",
       "\xE2\x80\xAF"
       "foo@example.com\xE2\x81\x9F",
       "foo@example.com"},
      {"ideographic space trimmed",
       "\xE3\x80\x80"
       "foo@example.com\xE3\x80\x80",
       "foo@example.com"},
      {"mixed white space runs trimmed", "\xE3\x80\x80 \xC2\xA0\tfoo@example.com \xE2\x80\x83\n",
       "foo@example.com"},
      // Not White_Space: zero width space, byte order mark, Mongolian vowel separator.
      {"zero width space is not trimmed",
       "\xE2\x80\x8B"
       "foo@example.com",
       std::nullopt},
      {"byte order mark is not trimmed",
       "\xEF\xBB\xBF"
       "foo@example.com",
       std::nullopt},
      {"Mongolian vowel separator is not trimmed", "foo@example.com\xE1\xA0\x8E", std::nullopt},
      {"254 bytes after trimming", "  " + repeat('a', 242) + domain + "  ", repeat('a', 242) + domain},
      {"255 bytes", repeat('a', 243) + domain, std::nullopt},
      {"inner space", "foo bar@example.com", std::nullopt},
      {"inner tab", "foo@exa\tmple.com", std::nullopt},
      {"control character", std::string("foo\x01@example.com"), std::nullopt},
      {"NUL", std::string("foo\0@example.com", 16), std::nullopt},
      {"DEL", "foo\x7F@example.com", std::nullopt},
      {"non-ASCII letter", "f\xC3\xB6o@example.com", std::nullopt},
      {"full-width at sign",
       "foo\xEF\xBC\xA0"
       "example.com",
       std::nullopt},
      {"full-width full stop",
       "foo@example\xEF\xBC\x8E"
       "com",
       std::nullopt},
      {"non-ASCII upper case stays and is refused", "\xC3\x84@example.com", std::nullopt},
      {"no at sign", "foo.example.com", std::nullopt},
      {"nothing before the at sign", "@example.com", std::nullopt},
      {"only white space before the at sign", "  @example.com", std::nullopt},
      {"no dot after the at sign", "foo@localhost", std::nullopt},
      {"dot only before the at sign", "foo.bar@localhost", std::nullopt},
      {"empty domain", "foo@", std::nullopt},
      {"second at sign", "foo@bar@example.com", std::nullopt},
      {"second at sign after the dot", "foo@example.com@", std::nullopt},
      {"empty", "", std::nullopt},
      {"white space only", " \t\xE3\x80\x80 ", std::nullopt},
      {"domain beginning with a dot", "foo@.example.com", "foo@.example.com"},
      {"domain ending with a dot", "foo@example.com.", "foo@example.com."},
      {"consecutive dots", "foo@example..com", "foo@example..com"},
      {"just a dot", "x@.", "x@."},
      {"quotes and punctuation pass", "\"o'neil\"!#$%&*+/=?^_`{|}~-@x.y", "\"o'neil\"!#$%&*+/=?^_`{|}~-@x.y"},
  };
  // An ASSERT that fails leaves the whole test, so the rows after it are not tried; a failing
  // EXPECT lets the loop go on. The trace names the row in either case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = normalized_email(c.typed);
    if (c.normalised) {
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(*result, *c.normalised);
    } else {
      // The streamed `*result` is evaluated only when the assertion fails, which is exactly when a
      // value exists to print.
      ASSERT_FALSE(result.has_value()) << *result;
      // Refused rows share this one message, whatever rule they broke. It is spelled out here so
      // that a change of wording fails the test.
      EXPECT_EQ(result.error(), "请选择有效的登录邮箱。");
    }
  }
}

// Gives each test a fresh temporary directory and a path one level below it. The fixture creates
// neither `data` nor the file, so a test starts from "nothing saved yet" unless it puts something
// there.
class AccountsFile : public ::testing::Test {
 protected:
  TempDir dir;
  // Initialised from `dir`, so it has to stay declared after it.
  std::filesystem::path file = dir.path() / "data" / "saved-login-accounts.json";
};

TEST_F(AccountsFile, MissingFileOrDirectoryListsNothing) {
  auto accounts = read_accounts(file);
  ASSERT_TRUE(accounts.has_value());
  EXPECT_TRUE(accounts->empty());
  EXPECT_FALSE(std::filesystem::exists(file.parent_path()));  // reading creates nothing
}

TEST_F(AccountsFile, ReadsStringsInFileOrderUnchanged) {
  struct Case {
    const char* name;
    std::string bytes;
    Accounts accounts;
  };
  const Case cases[] = {
      {"compact", R"(["b@x.y","a@x.y"])", {"b@x.y", "a@x.y"}},
      {"white space around every token", " \n\t[ \"a@x.y\" ,\r\n  \"b@x.y\"\n]\n\n", {"a@x.y", "b@x.y"}},
      {"empty array", "[]", {}},
      {"duplicates and unnormalised entries kept",
       R"(["Z@X.Y"," a@x.y","a@x.y","a@x.y"])",
       {"Z@X.Y", " a@x.y", "a@x.y", "a@x.y"}},
      {"escapes decoded", R"(["a\"b\\c\u00e9@x.y"])", {"a\"b\\c\xC3\xA9@x.y"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put_file(file, c.bytes);
    auto accounts = read_accounts(file);
    ASSERT_TRUE(accounts.has_value());
    EXPECT_EQ(*accounts, c.accounts);
  }
}

TEST_F(AccountsFile, AnythingButAnArrayOfStringsIsStoreUnavailableAndLeftAlone) {
  // The rows fall into groups: no value at all, a valid value of the wrong type, an array with a
  // wrong element, text after a complete array, broken syntax, and bytes that JSON does not allow.
  // One bad element refuses the whole file; the good entries beside it are not returned.
  const std::string cases[] = {
      "",
      " \n",
      "{}",
      R"({"accounts":["a@x.y"]})",
      "null",
      R"("a@x.y")",
      "[1]",
      R"(["a@x.y",null])",
      R"(["a@x.y",["b@x.y"]])",
      R"(["a@x.y"] x)",
      R"(["a@x.y"][])",
      R"(["a@x.y",])",
      R"(["a@x.y")",
      "\xEF\xBB\xBF[]",          // a byte order mark is not white space
      "[\"\xFF@x.y\"]",          // not UTF-8
      "[\"a@x.y\"] // saved\n",  // no comments
      "\x0C[]",                  // form feed is not JSON white space
  };
  for (const auto& bytes : cases) {
    SCOPED_TRACE(bytes);
    put_file(file, bytes);
    auto accounts = read_accounts(file);
    ASSERT_FALSE(accounts.has_value());
    // Written out in full, where other tests compare with store_unavailable_message, so a change
    // to the constant's text is noticed here.
    EXPECT_EQ(accounts.error(), "系统密码存储暂不可用。");
    EXPECT_EQ(file_bytes(file), bytes);  // never repaired or deleted
  }
}

TEST_F(AccountsFile, WhatNoUserCanReadAsTheFileIsStoreUnavailable) {
  const std::filesystem::path data = file.parent_path();
  // `make` sets up the obstacle and `read` is the path then read. They are separate because in one
  // row the blocked path lies outside `data`.
  struct Case {
    const char* name;
    std::function<void()> make;  // puts the obstacle in the way of `read`
    std::filesystem::path read;
  };
  const Case cases[] = {
      {"a directory where the file should be", [&] { std::filesystem::create_directories(file); }, file},
      {"a file where the data directory should be", [&] { put_file(dir.path() / "blocked", "x"); },
       dir.path() / "blocked" / "saved-login-accounts.json"},
      // Refused at once rather than waited on.
      {"a pipe where the file should be", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, file},
      // Opening fails for root as well, with an error other than "no such file".
      {"a symbolic link that points at itself",
       [&] { std::filesystem::create_symlink(file.filename(), file); }, file},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row must start from an empty, existing `data`: mkfifo and create_symlink need the
    // parent directory, and both fail if the previous row's obstacle still holds the name.
    std::filesystem::remove_all(data);
    std::filesystem::remove(dir.path() / "blocked");
    std::filesystem::create_directories(data);
    // An ASSERT inside one of these lambdas returns from the lambda only, so a failed mkfifo is
    // reported but the loop still goes on to the read below.
    c.make();
    // For the pipe, a plain blocking open for reading would wait for a writer that does not exist,
    // so a mistake there shows up as a hanging test. The link's target is a bare file name,
    // resolved in the link's own directory, so it leads back to itself.
    EXPECT_EQ(read_accounts(c.read), std::unexpected(store_unavailable_message));
  }
}

TEST_F(AccountsFile, AFileWithoutReadPermissionIsStoreUnavailable) {
  put_file(file, "[]");
  // Mode 0200 leaves the owner write permission only.
  ASSERT_EQ(::chmod(file.c_str(), 0200), 0);
  // Tries the open itself instead of checking for user id 0, since a capability can also let a
  // process past the permission bits.
  if (int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    ::close(fd);
    GTEST_SKIP() << "this process reads files whatever their permission bits (root or CAP_DAC_OVERRIDE); "
                    "the symbolic link case of WhatNoUserCanReadAsTheFileIsStoreUnavailable covers a "
                    "refused open for every user";
  }
  EXPECT_EQ(read_accounts(file), std::unexpected(store_unavailable_message));
}

TEST_F(AccountsFile, WritesTheCompactFormAndCreatesTheDirectory) {
  struct Case {
    const char* name;
    Accounts accounts;
    std::string bytes;
  };
  // The last row fixes which bytes are escaped: the quote, the backslash and control byte 01 are,
  // while the slash, byte 7F and the two-byte é are written as they stand.
  const Case cases[] = {
      {"empty", {}, "[]"},
      {"one", {"a@x.y"}, R"(["a@x.y"])"},
      {"order kept as given", {"b@x.y", "a@x.y"}, R"(["b@x.y","a@x.y"])"},
      {"JSON escaping, UTF-8 as is",
       {"a\"b\\c/\x01\x7F\xC3\xA9@x.y"},
       "[\"a\\\"b\\\\c/\\u0001\x7F\xC3\xA9@x.y\"]"},
  };
  // Three directory levels are missing, so the first write has to create the whole chain. Later
  // rows write to the same path and so also cover replacing an existing file with longer or
  // shorter content.
  std::filesystem::path deep = dir.path() / "a" / "b" / "c" / "saved-login-accounts.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(write_accounts(deep, c.accounts).has_value());
    EXPECT_EQ(file_bytes(deep), c.bytes);
    // The file being the only entry shows that the temporary file is gone after a successful
    // write.
    EXPECT_EQ(entries(deep.parent_path()), std::vector<std::string>{"saved-login-accounts.json"});
    EXPECT_EQ(read_accounts(deep), c.accounts);
  }
  // The `struct` keyword is needed because the function of the same name hides the type.
  struct stat info {};
  ASSERT_EQ(::stat(deep.parent_path().c_str(), &info), 0);
  // The mask can only be read by setting it, so it is set to 0 and put straight back. With a mask
  // of 022 the directory must have mode 0755, which means the writer asks for 0777 and leaves the
  // narrowing to the user's mask.
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(info.st_mode & 0777, 0777 & ~mask);
}

TEST_F(AccountsFile, ANonUtf8EntryIsRefusedBeforeAnythingIsWritten) {
  put_file(file, R"(["a@x.y"])");
  // The byte FF cannot occur in UTF-8, so this entry has no valid JSON form.
  EXPECT_EQ(write_accounts(file, {"\xFF@x.y"}), std::unexpected(store_unavailable_message));
  EXPECT_EQ(file_bytes(file), R"(["a@x.y"])");
  EXPECT_EQ(entries(file.parent_path()), std::vector<std::string>{"saved-login-accounts.json"});
}

TEST_F(AccountsFile, APathWithoutADirectoryIsRefused) {
  EXPECT_EQ(write_accounts("saved-login-accounts.json", {"a@x.y"}),
            std::unexpected(store_unavailable_message));
  // A bare file name would otherwise end up in whatever directory the tests are run from.
  EXPECT_FALSE(std::filesystem::exists("saved-login-accounts.json"));
  EXPECT_EQ(write_accounts("", {"a@x.y"}), std::unexpected(store_unavailable_message));
}

TEST_F(AccountsFile, AFileInTheWayOfTheDirectoryIsRefused) {
  // Takes the directory's name with a regular file, so creating the directory must fail and the
  // file must survive the attempt.
  put_file(dir.path() / "data", "not a directory");
  EXPECT_EQ(write_accounts(file, {"a@x.y"}), std::unexpected(store_unavailable_message));
  EXPECT_EQ(file_bytes(dir.path() / "data"), "not a directory");
}

TEST_F(AccountsFile, AFailedRenameLeavesNoTemporaryFile) {
  // A non-empty directory where the file should be cannot be renamed over.
  std::filesystem::create_directories(file / "inside");
  EXPECT_EQ(write_accounts(file, {"a@x.y"}), std::unexpected(store_unavailable_message));
  // The one entry left is the directory made above, which carries the file's name; a forgotten
  // temporary file would be a second entry.
  EXPECT_EQ(entries(file.parent_path()), std::vector<std::string>{"saved-login-accounts.json"});
  EXPECT_TRUE(std::filesystem::is_directory(file / "inside"));
}

TEST_F(AccountsFile, AFailedRenameOverAnUnchangeableFileKeepsIt) {
  put_file(file, R"(["a@x.y"])");
  std::string why;
  // Not every environment lets a test do this; when `make` yields nothing, `why` holds the reason
  // and the test is skipped.
  auto frozen = Unchangeable::make(file, why);
  if (!frozen) GTEST_SKIP() << why;
  EXPECT_EQ(write_accounts(file, {"a@x.y", "b@x.y"}), std::unexpected(store_unavailable_message));
  EXPECT_EQ(file_bytes(file), R"(["a@x.y"])");
  EXPECT_EQ(entries(file.parent_path()), std::vector<std::string>{"saved-login-accounts.json"});
}

TEST_F(AccountsFile, TheTemporaryFileIsNamedAfterTheProcessBesideTheFile) {
  // Something in the way of exactly that name makes the write fail, and only
  // the write: the old file and the obstacle stay.
  put_file(file, R"(["a@x.y"])");
  // The directory is given content so that a cleanup step cannot remove it the way it could an
  // empty one.
  std::filesystem::create_directories(file.parent_path() / temporary_name() / "inside");
  EXPECT_EQ(write_accounts(file, {"a@x.y", "b@x.y"}), std::unexpected(store_unavailable_message));
  EXPECT_EQ(file_bytes(file), R"(["a@x.y"])");
  EXPECT_TRUE(std::filesystem::is_directory(file.parent_path() / temporary_name() / "inside"));
}

TEST_F(AccountsFile, TemporaryFilesOfWritersThatDiedAreRemovedAndNoOthers) {
  // A writer killed between creating its temporary file and the rename
  // leaves it behind under its own process id.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // _exit ends the child without running exit handlers or flushing output buffers copied from the
  // parent, so the test program's own shutdown work is not done twice.
  if (child == 0) ::_exit(0);
  // Until it is waited for, an ended child keeps its process id and still looks present to a check
  // by id. Only after this does the id belong to no process.
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const std::string dead = "saved-login-accounts." + std::to_string(child) + ".tmp";
  // The parent is a running process other than this one. The test's own id would not do, since
  // that is the name the write itself uses.
  const std::string live = "saved-login-accounts." + std::to_string(::getppid()) + ".tmp";
  // Near misses of the temporary name: another prefix, an id that is not a number, and another
  // ending.
  const std::vector<std::string> others = {"notes.1.tmp", "saved-login-accounts.x1.tmp",
                                           "saved-login-accounts.json.bak"};
  put_file(file.parent_path() / dead, "[");
  put_file(file.parent_path() / live, "[");
  for (const auto& name : others) put_file(file.parent_path() / name, "kept");
  ASSERT_EQ(write_accounts(file, {"a@x.y"}), StoreResult<void>{});
  std::vector<std::string> expected = others;
  expected.push_back(live);
  expected.push_back("saved-login-accounts.json");
  // The comparison is between ordered lists, so the expected names are sorted to match the
  // listing.
  std::ranges::sort(expected);
  EXPECT_EQ(entries(file.parent_path()), expected);
  EXPECT_EQ(file_bytes(file), R"(["a@x.y"])");
}

TEST_F(AccountsFile, AnUnwritableDirectoryKeepsTheOldFile) {
  put_file(file, R"(["a@x.y"])");
  std::string why;
  // This time the directory is frozen, not the file, so the write already fails at creating its
  // temporary file, before any rename.
  auto frozen = Unchangeable::make(file.parent_path(), why);
  if (!frozen) GTEST_SKIP() << why;
  EXPECT_EQ(write_accounts(file, {"a@x.y", "b@x.y"}), std::unexpected(store_unavailable_message));
  EXPECT_EQ(file_bytes(file), R"(["a@x.y"])");
  EXPECT_EQ(entries(file.parent_path()), std::vector<std::string>{"saved-login-accounts.json"});
}

// What the client knows of the file is used only while the file is the one it
// read: its own writes and every change by anyone else are read again.
TEST_F(AccountsFile, TheKnownListIsReadAgainAfterItsOwnWriteAndAnyOtherChange) {
  struct Case {
    const char* name;
    std::function<void()> change;
    StoreResult<Accounts> read;
  };
  const std::filesystem::path beside = file.parent_path() / "other.json";
  const Case cases[] = {
      {"its own write", [&] { ASSERT_TRUE(AccountsCache().write(file, {"b@x.y"}).has_value()); },
       Accounts{"b@x.y"}},
      {"replaced by another writer",
       [&] {
         put_file(beside, R"(["c@x.y"])");
         std::filesystem::rename(beside, file);
       },
       Accounts{"c@x.y"}},
      {"written in place, longer", [&] { put_file(file, R"(["a@x.y","d@x.y"])"); },
       Accounts{"a@x.y", "d@x.y"}},
      {"emptied in place", [&] { put_file(file, ""); }, std::unexpected(store_unavailable_message)},
      {"removed", [&] { std::filesystem::remove(file); }, Accounts{}},
      {"a directory in its place",
       [&] {
         std::filesystem::remove(file);
         std::filesystem::create_directories(file);
       },
       std::unexpected(store_unavailable_message)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(file.parent_path());
    AccountsCache known;
    ASSERT_TRUE(known.write(file, {"a@x.y"}).has_value());
    ASSERT_EQ(known.read(file), Accounts{"a@x.y"});
    ASSERT_EQ(known.read(file), Accounts{"a@x.y"});  // now from what it knows
    c.change();
    EXPECT_EQ(known.read(file), c.read);
    EXPECT_EQ(known.read(file), c.read);
  }
}

TEST_F(AccountsFile, AWriteThroughTheKnownListIsReadBackAtOnce) {
  AccountsCache known;
  ASSERT_EQ(known.read(file), Accounts{});
  for (const Accounts& accounts :
       {Accounts{"a@x.y"}, Accounts{"a@x.y", "b@x.y"}, Accounts{"b@x.y"}, Accounts{}}) {
    ASSERT_TRUE(known.write(file, accounts).has_value());
    EXPECT_EQ(known.read(file), accounts);
  }
  // A failed write is no news either: the file still holds the last list.
  std::filesystem::create_directories(file.parent_path() / temporary_name() / "inside");
  EXPECT_EQ(known.write(file, {"c@x.y"}), std::unexpected(store_unavailable_message));
  EXPECT_EQ(known.read(file), Accounts{});
}

using testing_support::run;

// The job returns the path it was given and the id of its thread in one string, which the test
// takes apart at the first space; the path must therefore contain none. Nothing is opened at that
// path.
TEST(WithAccounts, RunsTheJobOnABlockingWorkerWithThePath) {
  Runtime runtime(1, 2);
  SavedLogins logins(std::make_shared<testing::FakeSecretStore>());
  const auto caller = std::this_thread::get_id();
  auto seen = run(runtime, with_accounts(runtime, logins, "/some/dir/file.json",
                                         [](const std::filesystem::path& file) -> StoreResult<std::string> {
                                           // A thread id offers no conversion to a string, only
                                           // stream output, so both ids are rendered this way and
                                           // compared as text.
                                           std::ostringstream id;
                                           id << std::this_thread::get_id();
                                           return file.string() + " " + id.str();
                                         }));
  ASSERT_TRUE(seen.has_value());
  std::ostringstream caller_id;
  caller_id << caller;
  EXPECT_TRUE(seen->starts_with("/some/dir/file.json "));
  EXPECT_NE(seen->substr(seen->find(' ') + 1), caller_id.str());
}

// An exception leaving a job reaches the caller as the ordinary unavailable error, but it also
// marks the store broken, because the job may have stopped halfway through a change.
TEST(WithAccounts, AJobThatEndsAbnormallyBreaksTheStoreForGood) {
  Runtime runtime(1, 2);
  SavedLogins logins(std::make_shared<testing::FakeSecretStore>());
  auto failed =
      run(runtime, with_accounts(runtime, logins, "/f", [](const std::filesystem::path&) -> StoreResult<int> {
            throw std::runtime_error("fault");
          }));
  EXPECT_EQ(failed, std::unexpected(store_unavailable_message));
  EXPECT_TRUE(logins.broken());

  // The second job is harmless and would answer 1. The counter staying at 0 proves it was turned
  // away before it started, not run and then overruled.
  std::atomic<int> runs = 0;
  auto later = run(runtime, with_accounts(runtime, logins, "/f",
                                          [&runs](const std::filesystem::path&) -> StoreResult<int> {
                                            ++runs;
                                            return 1;
                                          }));
  EXPECT_EQ(later, std::unexpected(store_unavailable_message));
  EXPECT_EQ(runs.load(), 0);
}

// The counterpart of the test above: the caller sees the same error, but a job that returns it has
// ended in an orderly way, so the store stays usable.
TEST(WithAccounts, AFailureAnsweredByTheJobDoesNotBreakTheStore) {
  Runtime runtime(1, 2);
  SavedLogins logins(std::make_shared<testing::FakeSecretStore>());
  auto failed = run(
      runtime, with_accounts(runtime, logins, "/f", [](const std::filesystem::path&) -> StoreResult<void> {
        return std::unexpected(store_unavailable_message);
      }));
  EXPECT_FALSE(failed.has_value());
  EXPECT_FALSE(logins.broken());
}

TEST(WithAccounts, RunsOneJobAtATime) {
  // Several threads of each kind, so that jobs could overlap if the lock did not hold them apart.
  Runtime runtime(4, 8);
  SavedLogins logins(std::make_shared<testing::FakeSecretStore>());
  constexpr int jobs = 32;
  // `inside` counts the jobs running now, `most` is the highest such count seen, and `done` the
  // jobs finished. They are atomic so that the count stays correct even if jobs do overlap.
  std::atomic<int> inside = 0, most = 0, done = 0;
  std::vector<std::future<StoreResult<int>>> answers;
  for (int i = 0; i < jobs; ++i) {
    auto answer = std::make_shared<std::promise<StoreResult<int>>>();
    answers.push_back(answer->get_future());
    // The counters are captured by reference but `i` by value, because the loop moves on while the
    // job is still waiting for its turn.
    runtime.spawn(with_accounts(runtime, logins, "/f",
                                [&, i](const std::filesystem::path&) -> StoreResult<int> {
                                  int now = ++inside;
                                  int seen = most.load();
                                  // Raises `most` to `now` without losing another thread's update.
                                  // A failed exchange reloads `seen`, so the loop ends once this
                                  // value is stored or a value at least as high is already there.
                                  while (now > seen && !most.compare_exchange_weak(seen, now)) {
                                  }
                                  // Keeps the job inside for a while, giving any other job the
                                  // chance to enter and be counted.
                                  for (int k = 0; k < 200; ++k) std::this_thread::yield();
                                  --inside;
                                  ++done;
                                  return i;
                                }),
                  [answer](std::exception_ptr, StoreResult<int> r) { answer->set_value(r); });
  }
  // Waits for each job in turn, which also keeps the counters alive for as long as jobs refer to
  // them. Matching `i` shows that each answer reached its own caller, whatever order the jobs ran
  // in.
  for (int i = 0; i < jobs; ++i) EXPECT_EQ(answers[i].get(), i);
  EXPECT_EQ(done.load(), jobs);
  // If two jobs had overlapped, the second would have raised `inside` to 2 and left that here.
  EXPECT_EQ(most.load(), 1);
}

}  // namespace
}  // namespace korvel::saved_logins
