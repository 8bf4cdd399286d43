// The saved-login store on a real Secret Service (gnome-keyring-daemon), and
// the four commands on top of it. Run through run-in-keyring.sh, which gives
// every group a session bus, a HOME and a keyring of its own; the bus starts
// nothing on demand, so the daemon has no prompter unless a test brings one.

#define GCR_API_SUBJECT_TO_CHANGE
// The item-path calls, to act on an item as another client would.
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <gcr/gcr-base.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <signal.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <thread>

#include "config.hpp"
#include "fakes.hpp"
#include "shell/libsecret_store.hpp"

namespace korvel::saved_logins {
namespace {

using shell::create_libsecret_store;
using testing::file_bytes;
using testing::temporary_name;
using testing::TestClient;

const CommandResult null_result = Json(nullptr);
const CommandResult unavailable = std::unexpected(std::string("系统密码存储暂不可用。"));

const std::string service(config::saved_login_service);

// Matches items by the two attributes whatever schema made them, so the checks
// below see every item another client could see.
const SecretSchema any_schema = {
    "org.freedesktop.Secret.Generic",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
};

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using Error = std::unique_ptr<GError, GErrorFree>;

std::string message_of(GError* error) { return error != nullptr ? error->message : "no error"; }

struct FoundItem {
  std::string path;
  std::map<std::string, std::string> attributes;
};

// Every item of `account` under `service_name`, locked or not.
std::vector<FoundItem> items_of(const std::string& account, const std::string& service_name = service) {
  GError* error = nullptr;
  GHashTable* attributes = secret_attributes_build(&any_schema, "service", service_name.c_str(), "account",
                                                   account.c_str(), nullptr);
  GList* items =
      secret_service_search_sync(nullptr, &any_schema, attributes, SECRET_SEARCH_ALL, nullptr, &error);
  g_hash_table_unref(attributes);
  EXPECT_EQ(error, nullptr) << message_of(error);
  if (error != nullptr) g_error_free(error);
  std::vector<FoundItem> found;
  for (GList* node = items; node != nullptr; node = node->next) {
    FoundItem item{g_dbus_proxy_get_object_path(G_DBUS_PROXY(node->data)), {}};
    GHashTable* table = secret_item_get_attributes(SECRET_ITEM(node->data));
    GHashTableIter it;
    gpointer key, value;
    g_hash_table_iter_init(&it, table);
    while (g_hash_table_iter_next(&it, &key, &value))
      item.attributes[static_cast<const char*>(key)] = static_cast<const char*>(value);
    g_hash_table_unref(table);
    found.push_back(std::move(item));
  }
  g_list_free_full(items, g_object_unref);
  return found;
}

// libsecret's shared connection, for checks made as another client would.
SecretService* shared_service() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  EXPECT_NE(service, nullptr) << message_of(error);
  if (error != nullptr) g_error_free(error);
  return service;
}

SecretCollection* default_collection() {
  SecretService* service = shared_service();
  if (service == nullptr) return nullptr;
  GError* error = nullptr;
  SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                  SECRET_COLLECTION_NONE, nullptr, &error);
  g_object_unref(service);
  EXPECT_NE(collection, nullptr) << message_of(error);
  if (error != nullptr) g_error_free(error);
  return collection;
}

std::string default_collection_path() {
  SecretCollection* collection = default_collection();
  if (collection == nullptr) return {};
  std::string path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection));
  g_object_unref(collection);
  return path;
}

// The password as another client reads it.
std::optional<std::string> raw_lookup(const std::string& account) {
  GError* error = nullptr;
  SecretValue* value = secret_password_lookup_binary_sync(
      &any_schema, nullptr, &error, "service", service.c_str(), "account", account.c_str(), nullptr);
  EXPECT_EQ(error, nullptr) << message_of(error);
  if (error != nullptr) g_error_free(error);
  if (value == nullptr) return std::nullopt;
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  std::string password(bytes, length);
  secret_value_unref(value);
  return password;
}

void raw_store(const std::string& service_name, const std::string& account, const std::string& password) {
  GError* error = nullptr;
  gboolean stored = secret_password_store_sync(&any_schema, SECRET_COLLECTION_DEFAULT, "other client",
                                               password.c_str(), nullptr, &error, "service",
                                               service_name.c_str(), "account", account.c_str(), nullptr);
  EXPECT_TRUE(stored) << message_of(error);
  if (error != nullptr) g_error_free(error);
}

void raw_clear(const std::string& account) {
  GError* error = nullptr;
  secret_password_clear_sync(&any_schema, nullptr, &error, "service", service.c_str(), "account",
                             account.c_str(), nullptr);
  EXPECT_EQ(error, nullptr) << message_of(error);
  if (error != nullptr) g_error_free(error);
}

GVariant* bus_call(const char* method, GVariant* parameters, const char* reply_type) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  EXPECT_NE(bus, nullptr) << message_of(error);
  if (bus == nullptr) {
    g_error_free(error);
    return nullptr;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, parameters,
      G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  g_object_unref(bus);
  if (error != nullptr) g_error_free(error);
  return reply;
}

bool secret_service_running() {
  GVariant* reply = bus_call("NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"), "(b)");
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

// Waits, without any deadline of its own, until the service is in the wanted
// state; ctest's timeout ends a test that would wait forever.
void wait_until_running(bool wanted) {
  while (secret_service_running() != wanted) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Stops the daemon that run-in-keyring.sh started for this session.
void stop_secret_service() {
  GVariant* reply =
      bus_call("GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.secrets"), "(u)");
  ASSERT_NE(reply, nullptr);
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  ASSERT_GT(pid, 1u);
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGTERM), 0);
  wait_until_running(false);
  secret_service_disconnect();
}

void start_secret_service() {
  ASSERT_EQ(std::system("printf %s \"$KORVEL_KEYRING_PASSWORD\" | "
                        "gnome-keyring-daemon --unlock --components=secrets >/dev/null"),
            0);
  wait_until_running(true);
  secret_service_disconnect();
}

void lock_default_collection() {
  SecretCollection* collection = default_collection();
  ASSERT_NE(collection, nullptr);
  GList objects{collection, nullptr, nullptr};
  GError* error = nullptr;
  gint locked =
      secret_service_lock_sync(secret_collection_get_service(collection), &objects, nullptr, nullptr, &error);
  g_object_unref(collection);
  ASSERT_EQ(locked, 1) << message_of(error);
}

class Sandboxed : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("KORVEL_KEYRING_SANDBOX") == nullptr)
      GTEST_SKIP() << "runs only under tests/keyring/run-in-keyring.sh, which gives it a keyring of its own; "
                      "the user's own keyring is never used";
    ASSERT_TRUE(secret_service_running()) << "the sandbox's gnome-keyring-daemon is not on the bus";
  }
};

class SecretServiceStore : public Sandboxed {
 protected:
  std::shared_ptr<SecretStore> store = create_libsecret_store();
};

TEST_F(SecretServiceStore, StoresFetchesAndReplacesKeepingOneItem) {
  const std::string account = "replace@keyring.test";
  EXPECT_EQ(store->store_password(account, "first"), SecretOutcome::success);
  auto fetched = store->fetch_password(account);
  EXPECT_EQ(fetched.outcome, SecretOutcome::success);
  EXPECT_EQ(fetched.password, "first");

  EXPECT_EQ(store->store_password(account, "second"), SecretOutcome::success);
  fetched = store->fetch_password(account);
  EXPECT_EQ(fetched.outcome, SecretOutcome::success);
  EXPECT_EQ(fetched.password, "second");
  EXPECT_EQ(items_of(account).size(), 1u);
  EXPECT_EQ(raw_lookup(account), "second");
}

TEST_F(SecretServiceStore, KeepsThePasswordBytesExactly) {
  std::string wide;
  for (int i = 0; i < 1365; ++i) wide += "密";
  const std::string passwords[] = {
      "  leading",
      "trailing  ",
      " both ",
      "\ttab\nnewline\r\n",
      "密码 ünïcødé 🔑",
      "\xC2\xA0nbsp\xE3\x80\x80",
      wide + "x",  // 4096 bytes
      std::string(4096, 'p'),
  };
  const std::string account = "bytes@keyring.test";
  for (const auto& password : passwords) {
    SCOPED_TRACE(password.substr(0, 16));
    ASSERT_EQ(store->store_password(account, password), SecretOutcome::success);
    auto fetched = store->fetch_password(account);
    EXPECT_EQ(fetched.outcome, SecretOutcome::success);
    EXPECT_EQ(fetched.password, password);
    EXPECT_EQ(raw_lookup(account), password);
  }
}

TEST_F(SecretServiceStore, TellsNoItemApartFromSuccess) {
  const std::string account = "gone@keyring.test";
  EXPECT_EQ(store->fetch_password(account).outcome, SecretOutcome::no_item);
  EXPECT_EQ(store->delete_password(account), SecretOutcome::no_item);
  ASSERT_EQ(store->store_password(account, "pw"), SecretOutcome::success);
  EXPECT_EQ(store->delete_password(account), SecretOutcome::success);
  EXPECT_EQ(store->fetch_password(account).outcome, SecretOutcome::no_item);
  EXPECT_EQ(store->delete_password(account), SecretOutcome::no_item);
  EXPECT_TRUE(items_of(account).empty());
}

TEST_F(SecretServiceStore, ItemsLiveInTheDefaultCollectionWithTheirTwoAttributes) {
  const std::string account = "attributes@keyring.test";
  ASSERT_EQ(store->store_password(account, "pw"), SecretOutcome::success);
  auto items = items_of(account);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_TRUE(items[0].path.starts_with(default_collection_path() + "/")) << items[0].path;
  // The two attributes and nothing else.
  EXPECT_EQ(items[0].attributes,
            (std::map<std::string, std::string>{{"service", service}, {"account", account}}));
}

TEST_F(SecretServiceStore, LeavesItemsOfOtherServicesAlone) {
  const std::string account = "shared@keyring.test";
  raw_store("some.other.application", account, "theirs");
  EXPECT_EQ(store->fetch_password(account).outcome, SecretOutcome::no_item);
  EXPECT_EQ(store->delete_password(account), SecretOutcome::no_item);
  ASSERT_EQ(store->store_password(account, "ours"), SecretOutcome::success);
  EXPECT_EQ(store->fetch_password(account).password, "ours");
  EXPECT_EQ(items_of(account, "some.other.application").size(), 1u);
  EXPECT_EQ(store->delete_password(account), SecretOutcome::success);
  EXPECT_EQ(items_of(account, "some.other.application").size(), 1u);
}

// The item of `path`, as another client holds it.
SecretItem* other_clients_item(const std::string& path) {
  SecretService* service = shared_service();
  if (service == nullptr) return nullptr;
  GError* error = nullptr;
  SecretItem* item =
      secret_item_new_for_dbus_path_sync(service, path.c_str(), SECRET_ITEM_NONE, nullptr, &error);
  g_object_unref(service);
  EXPECT_NE(item, nullptr) << message_of(error);
  if (error != nullptr) g_error_free(error);
  return item;
}

void set_other_attributes(SecretItem* item, const std::string& service_name, const std::string& account) {
  GHashTable* attributes = secret_attributes_build(&any_schema, "service", service_name.c_str(), "account",
                                                   account.c_str(), nullptr);
  GError* error = nullptr;
  EXPECT_TRUE(secret_item_set_attributes_sync(item, &any_schema, attributes, nullptr, &error))
      << message_of(error);
  g_hash_table_unref(attributes);
  if (error != nullptr) g_error_free(error);
}

// The store remembers where it found or put each account's item, to read it
// with fewer requests; whatever another client does to that item in between,
// a read answers what a fresh search would.
TEST_F(SecretServiceStore, AReadAnswersWhatTheServiceHoldsNowWhateverBecameOfTheItemItKnew) {
  struct Case {
    const char* what;
    std::function<void(SecretItem*, const std::string& account)> change;
    SecretOutcome outcome;
    std::string password;
  };
  const Case cases[] = {
      {"given to another account",
       [](SecretItem* item, const std::string&) { set_other_attributes(item, service, "someone@else.test"); },
       SecretOutcome::no_item, ""},
      {"given to another application",
       [](SecretItem* item, const std::string& account) {
         set_other_attributes(item, "some.other.application", account);
       },
       SecretOutcome::no_item, ""},
      {"deleted",
       [](SecretItem* item, const std::string&) {
         GError* error = nullptr;
         EXPECT_TRUE(secret_item_delete_sync(item, nullptr, &error)) << message_of(error);
         if (error != nullptr) g_error_free(error);
       },
       SecretOutcome::no_item, ""},
      {"deleted and made again",
       [](SecretItem* item, const std::string& account) {
         GError* error = nullptr;
         EXPECT_TRUE(secret_item_delete_sync(item, nullptr, &error)) << message_of(error);
         if (error != nullptr) g_error_free(error);
         raw_store(service, account, "made again");
       },
       SecretOutcome::success, "made again"},
      {"its password replaced in place",
       [](SecretItem* item, const std::string&) {
         SecretValue* value = secret_value_new("replaced", -1, "text/plain");
         GError* error = nullptr;
         EXPECT_TRUE(secret_item_set_secret_sync(item, value, nullptr, &error)) << message_of(error);
         secret_value_unref(value);
         if (error != nullptr) g_error_free(error);
       },
       SecretOutcome::success, "replaced"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string account = "known" + std::to_string(n++) + "@keyring.test";
    ASSERT_EQ(store->store_password(account, "pw"), SecretOutcome::success);
    // The first read finds the item and keeps its path, the second goes to
    // it directly; then another client changes it.
    for (int round = 0; round < 2; ++round) {
      ASSERT_EQ(store->fetch_password(account).password, "pw");
      if (round == 0) continue;
      auto items = items_of(account);
      ASSERT_EQ(items.size(), 1u);
      SecretItem* item = other_clients_item(items[0].path);
      ASSERT_NE(item, nullptr);
      c.change(item, account);
      g_object_unref(item);
    }
    auto fetched = store->fetch_password(account);
    EXPECT_EQ(fetched.outcome, c.outcome);
    EXPECT_EQ(fetched.password, c.password);
  }
}

class SavedLoginsOnKeyring : public Sandboxed {
 protected:
  TestClient client{create_libsecret_store()};
};

TEST_F(SavedLoginsOnKeyring, SaveTwiceReadBackAnySpellingAndRemove) {
  EXPECT_EQ(client.list(), Json::array());
  EXPECT_EQ(client.write("  Alice@Example.TEST ", " first "), null_result);
  EXPECT_EQ(client.write("alice@example.test", "second 密码"), null_result);
  EXPECT_EQ(client.list(), Json::array({"alice@example.test"}));
  EXPECT_EQ(items_of("alice@example.test").size(), 1u);
  EXPECT_EQ(client.read("ALICE@example.test\t"), Json("second 密码"));
  EXPECT_EQ(raw_lookup("alice@example.test"), "second 密码");

  EXPECT_EQ(client.remove("Alice@Example.Test"), null_result);
  EXPECT_EQ(file_bytes(client.accounts_file()), "[]");
  EXPECT_TRUE(items_of("alice@example.test").empty());
}

TEST_F(SavedLoginsOnKeyring, AnItemDeletedOutsideTheClientReadsAsNull) {
  ASSERT_EQ(client.write("bob@example.test", "pw"), null_result);
  raw_clear("bob@example.test");
  EXPECT_EQ(client.read("bob@example.test"), null_result);
  EXPECT_EQ(client.remove("bob@example.test"), null_result);
  EXPECT_EQ(file_bytes(client.accounts_file()), "[]");
}

TEST_F(SavedLoginsOnKeyring, AFailedFileWriteDeletesTheItemAgain) {
  ASSERT_EQ(client.write("carol@example.test", "pw"), null_result);
  std::filesystem::create_directories(client.data_dir() / temporary_name() / "inside");
  EXPECT_EQ(client.write("dave@example.test", "pw"), unavailable);
  EXPECT_TRUE(items_of("dave@example.test").empty());
  EXPECT_EQ(file_bytes(client.accounts_file()), R"(["carol@example.test"])");
  EXPECT_EQ(client.read("carol@example.test"), Json("pw"));
}

TEST_F(SavedLoginsOnKeyring, SavesIssuedTogetherAllLand) {
  std::vector<std::string> addresses;
  std::vector<std::future<CommandResult>> answers;
  for (int i = 15; i >= 0; --i) {
    addresses.push_back("many" + std::to_string(i) + "@example.test");
    answers.push_back(client.start(saved_login_write(CommandContext{testing::main_view(), client.app},
                                                     {addresses.back(), "pw" + std::to_string(i)})));
  }
  for (auto& answer : answers) EXPECT_EQ(answer.get(), null_result);
  std::ranges::sort(addresses);
  EXPECT_EQ(client.list(), Json(addresses));
  for (const auto& address : addresses) EXPECT_EQ(items_of(address).size(), 1u) << address;
}

bool default_collection_locked() {
  SecretCollection* collection = default_collection();
  if (collection == nullptr) return false;
  bool locked = secret_collection_get_locked(collection);
  g_object_unref(collection);
  return locked;
}

bool default_collection_exists() {
  SecretService* service = shared_service();
  if (service == nullptr) return false;
  GError* error = nullptr;
  SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                  SECRET_COLLECTION_NONE, nullptr, &error);
  g_object_unref(service);
  EXPECT_EQ(error, nullptr) << message_of(error);
  if (error != nullptr) g_error_free(error);
  if (collection == nullptr) return false;
  g_object_unref(collection);
  return true;
}

void delete_default_collection() {
  SecretCollection* collection = default_collection();
  ASSERT_NE(collection, nullptr);
  GError* error = nullptr;
  ASSERT_TRUE(secret_collection_delete_sync(collection, nullptr, &error)) << message_of(error);
  g_object_unref(collection);
  secret_service_disconnect();
}

// The session of run-in-keyring.sh has no prompter: its bus starts nothing on
// demand, so the daemon cannot show the prompt that unlocking a locked
// collection needs, and the prompt ends unanswered; the client answers
// store-unavailable and changes nothing, as for a dismissed prompt.
class LockedCollection : public Sandboxed {
 protected:
  TestClient client{create_libsecret_store()};
};

TEST_F(LockedCollection, WithoutAPrompterIsAFailureThatEnds) {
  ASSERT_EQ(client.write("erin@example.test", "pw"), null_result);
  const auto before = file_bytes(client.accounts_file());
  lock_default_collection();

  for (auto store : {client.secrets, create_libsecret_store()}) {
    EXPECT_EQ(store->store_password("frank@example.test", "pw"), SecretOutcome::failure);
    EXPECT_EQ(store->fetch_password("erin@example.test").outcome, SecretOutcome::failure);
    // Even where no item matches: a locked collection cannot tell.
    EXPECT_EQ(store->fetch_password("nobody@example.test").outcome, SecretOutcome::failure);
    EXPECT_EQ(store->delete_password("nobody@example.test"), SecretOutcome::failure);
    EXPECT_EQ(store->delete_password("erin@example.test"), SecretOutcome::failure);
  }

  EXPECT_EQ(client.write("frank@example.test", "pw"), unavailable);
  EXPECT_EQ(client.write("erin@example.test", "new"), unavailable);
  EXPECT_EQ(client.read("erin@example.test"), unavailable);
  EXPECT_EQ(client.remove("erin@example.test"), unavailable);
  EXPECT_EQ(client.list(), Json::array({"erin@example.test"}));
  EXPECT_EQ(file_bytes(client.accounts_file()), before);
  EXPECT_FALSE(std::filesystem::exists(client.accounts_file().parent_path() / temporary_name()));
  EXPECT_EQ(items_of("erin@example.test").size(), 1u);
  EXPECT_TRUE(items_of("frank@example.test").empty());
  EXPECT_TRUE(default_collection_locked());
}

// Without a default collection, saving has the service create one, which
// needs the user to choose its password; without a prompter that ends
// unanswered, like unlocking.
class MissingDefaultCollection : public Sandboxed {
 protected:
  TestClient client{create_libsecret_store()};
};

TEST_F(MissingDefaultCollection, WithoutAPrompterIsAFailureThatEnds) {
  ASSERT_EQ(client.write("kate@example.test", "pw"), null_result);
  const auto before = file_bytes(client.accounts_file());
  delete_default_collection();

  for (auto store : {client.secrets, create_libsecret_store()}) {
    EXPECT_EQ(store->store_password("kate@example.test", "pw"), SecretOutcome::failure);
    EXPECT_EQ(store->fetch_password("kate@example.test").outcome, SecretOutcome::failure);
    EXPECT_EQ(store->delete_password("kate@example.test"), SecretOutcome::failure);
  }
  EXPECT_EQ(client.write("leo@example.test", "pw"), unavailable);
  EXPECT_EQ(client.read("kate@example.test"), unavailable);
  EXPECT_EQ(client.remove("kate@example.test"), unavailable);
  EXPECT_EQ(file_bytes(client.accounts_file()), before);
  EXPECT_FALSE(default_collection_exists());
}

// The user at the Secret Service's prompt: gcr's mock prompter, answering in a
// thread of its own as told. The sandbox's daemon is restarted to ask it
// (gnome-keyring's hook for a test's prompter, in place of the desktop's
// system prompter), on a fresh keyring; every prompt arrives over the same D-Bus exchange a
// desktop prompter answers.
class Prompted : public Sandboxed {
 protected:
  void SetUp() override {
    if (std::getenv("KORVEL_KEYRING_SANDBOX") == nullptr) GTEST_SKIP() << "runs only under run-in-keyring.sh";
    const gchar* prompter = gcr_mock_prompter_start();
    ASSERT_NE(prompter, nullptr);
    started_prompter_ = true;
    // The session's first daemon, or the one the test before started; each
    // test starts on a fresh login keyring, the default collection.
    if (secret_service_running()) stop_secret_service();
    const char* data = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(data, nullptr);
    std::filesystem::remove_all(std::filesystem::path(data) / "keyrings");
    ASSERT_EQ(::setenv("GNOME_KEYRING_TEST_PROMPTER", prompter, 1), 0);
    restarted_ = true;
    start_secret_service();
  }
  void TearDown() override {
    if (restarted_ && secret_service_running()) stop_secret_service();
    if (started_prompter_) gcr_mock_prompter_stop();
  }

  // Every prompt the test told the prompter to expect was shown and answered.
  static void expect_all_answered() { EXPECT_FALSE(gcr_mock_prompter_is_expecting()); }

  const std::string keyring_password = std::getenv("KORVEL_KEYRING_PASSWORD");
  TestClient client{create_libsecret_store()};

 private:
  bool started_prompter_ = false;
  bool restarted_ = false;
};

// One command of the page, with the answer it gives once the store can answer.
struct PageCommand {
  const char* name;
  std::function<CommandResult(TestClient&)> run;
  CommandResult answer;
};

// Each command that reaches the secret store, on an account the file lists
// (erin, saved before the collection was locked) or a new one.
std::vector<PageCommand> store_commands() {
  return {
      {"save a new account", [](TestClient& c) { return c.write("mallory@example.test", "pw"); },
       null_result},
      {"save a listed account", [](TestClient& c) { return c.write("erin@example.test", "new"); },
       null_result},
      {"read", [](TestClient& c) { return c.read("erin@example.test"); }, Json("pw")},
      {"remove", [](TestClient& c) { return c.remove("erin@example.test"); }, null_result},
  };
}

class LockedCollectionPrompt : public Prompted {};

TEST_F(LockedCollectionPrompt, TheUserUnlocksItAndTheCommandGoesOn) {
  for (const auto& command : store_commands()) {
    SCOPED_TRACE(command.name);
    std::filesystem::remove(client.accounts_file());
    ASSERT_EQ(client.write("erin@example.test", "pw"), null_result);
    lock_default_collection();
    gcr_mock_prompter_expect_password_ok(keyring_password.c_str(), nullptr);
    EXPECT_EQ(command.run(client), command.answer);
    expect_all_answered();
    EXPECT_FALSE(default_collection_locked());
    // Unlocked now: the next command asks nothing (an unexpected prompt
    // fails the mock prompter).
    EXPECT_NE(client.secrets->fetch_password("erin@example.test").outcome, SecretOutcome::failure);
  }
  EXPECT_EQ(raw_lookup("mallory@example.test"), "pw");
  EXPECT_TRUE(items_of("erin@example.test").empty());
}

TEST_F(LockedCollectionPrompt, ADismissedPromptIsStoreUnavailableAndChangesNothing) {
  ASSERT_EQ(client.write("erin@example.test", "pw"), null_result);
  const auto before = file_bytes(client.accounts_file());
  lock_default_collection();
  for (const auto& command : store_commands()) {
    SCOPED_TRACE(command.name);
    gcr_mock_prompter_expect_password_cancel();
    EXPECT_EQ(command.run(client), unavailable);
    expect_all_answered();
    EXPECT_TRUE(default_collection_locked());
  }
  EXPECT_EQ(file_bytes(client.accounts_file()), before);
  EXPECT_EQ(items_of("erin@example.test").size(), 1u);
  EXPECT_TRUE(items_of("mallory@example.test").empty());

  // A later answer is asked afresh, and the store works again.
  gcr_mock_prompter_expect_password_ok(keyring_password.c_str(), nullptr);
  EXPECT_EQ(client.read("erin@example.test"), Json("pw"));
  expect_all_answered();
}

class MissingDefaultCollectionPrompt : public Prompted {};

TEST_F(MissingDefaultCollectionPrompt, TheUserCreatesItAndTheSaveLandsInIt) {
  delete_default_collection();
  gcr_mock_prompter_expect_password_ok("a new keyring password", nullptr);
  EXPECT_EQ(client.write("nina@example.test", "pw"), null_result);
  expect_all_answered();
  ASSERT_TRUE(default_collection_exists());
  SecretCollection* created = default_collection();
  ASSERT_NE(created, nullptr);
  gchar* label = secret_collection_get_label(created);
  EXPECT_STREQ(label, "默认密钥环");  // the source text: the tests run in the C locale
  g_free(label);
  g_object_unref(created);
  auto items = items_of("nina@example.test");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_TRUE(items[0].path.starts_with(default_collection_path() + "/")) << items[0].path;
  EXPECT_EQ(client.read("nina@example.test"), Json("pw"));
  EXPECT_EQ(client.list(), Json::array({"nina@example.test"}));
}

TEST_F(MissingDefaultCollectionPrompt, ADismissedPromptIsStoreUnavailableAndCreatesNothing) {
  ASSERT_EQ(client.write("olga@example.test", "pw"), null_result);
  const auto before = file_bytes(client.accounts_file());
  delete_default_collection();
  gcr_mock_prompter_expect_password_cancel();
  EXPECT_EQ(client.write("peggy@example.test", "pw"), unavailable);
  expect_all_answered();
  EXPECT_FALSE(default_collection_exists());
  // Reading and removing create nothing, so they ask nothing: the item
  // cannot be anywhere.
  EXPECT_EQ(client.read("olga@example.test"), unavailable);
  EXPECT_EQ(client.remove("olga@example.test"), unavailable);
  EXPECT_EQ(file_bytes(client.accounts_file()), before);
}

class SecretServiceGone : public Sandboxed {
 protected:
  // The daemon the test started again is its own to stop.
  void TearDown() override {
    if (restarted_ && secret_service_running()) stop_secret_service();
  }
  void restart() {
    restarted_ = true;
    start_secret_service();
  }
  TestClient client{create_libsecret_store()};

 private:
  bool restarted_ = false;
};

TEST_F(SecretServiceGone, IsAFailureThatLeavesTheFileAndRecoversWhenItReturns) {
  ASSERT_EQ(client.write("grace@example.test", "pw"), null_result);
  const auto before = file_bytes(client.accounts_file());
  stop_secret_service();

  EXPECT_EQ(client.write("heidi@example.test", "pw"), unavailable);
  EXPECT_EQ(client.read("grace@example.test"), unavailable);
  EXPECT_EQ(client.remove("grace@example.test"), unavailable);
  EXPECT_EQ(client.list(), Json::array({"grace@example.test"}));
  EXPECT_EQ(file_bytes(client.accounts_file()), before);
  auto fresh = create_libsecret_store();
  EXPECT_EQ(fresh->store_password("heidi@example.test", "pw"), SecretOutcome::failure);
  EXPECT_EQ(fresh->fetch_password("grace@example.test").outcome, SecretOutcome::failure);
  EXPECT_EQ(fresh->delete_password("grace@example.test"), SecretOutcome::failure);

  // The same client reaches the daemon again once it is back.
  restart();
  EXPECT_EQ(client.read("grace@example.test"), Json("pw"));
  EXPECT_EQ(client.write("heidi@example.test", "pw2"), null_result);
  EXPECT_EQ(client.list(), Json::array({"grace@example.test", "heidi@example.test"}));
}

}  // namespace
}  // namespace korvel::saved_logins
