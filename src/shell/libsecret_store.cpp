#include "shell/libsecret_store.hpp"

// The item-path calls (secret-paths.h) are marked unstable, but libsecret has
// shipped them unchanged since 0.7 and its own password lookup is built on
// them; they read a password in the two round trips a lookup takes, where the
// item objects cost one more per item.
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <libsecret/secret.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "config.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/i18n.hpp"

namespace korvel::shell {

using namespace saved_logins;

namespace {

using shell::_;
using shell::ErrorSlot;
using shell::N_;
using shell::Ref;

// The items of saved logins: named by their two attributes alone, like the
// generic passwords they stand in for, so the schema's name is not matched;
// the service attribute already keeps the items of two builds with different
// application identifiers apart.
const SecretSchema saved_login_schema = {
    config::saved_login_service.data(),  // a string literal, so NUL-terminated
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
};

struct HashTableUnref {
  void operator()(GHashTable* table) const noexcept { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;

struct StrvFree {
  void operator()(gchar** strings) const noexcept { g_strfreev(strings); }
};
using Strv = std::unique_ptr<gchar*, StrvFree>;

struct SecretValueUnref {
  void operator()(SecretValue* value) const noexcept { secret_value_unref(value); }
};
using Value = std::unique_ptr<SecretValue, SecretValueUnref>;

// The items a search found, each holding one reference.
class Items {
 public:
  explicit Items(GList* list) : list_(list) {}
  Items(Items&& other) noexcept : list_(std::exchange(other.list_, nullptr)) {}
  Items(const Items&) = delete;
  Items& operator=(const Items&) = delete;
  Items& operator=(Items&&) = delete;
  ~Items() { g_list_free_full(list_, g_object_unref); }
  [[nodiscard]] GList* list() const { return list_; }

 private:
  GList* list_;
};

// Both attributes of the account's item. An account holding a NUL byte cannot
// be an attribute value; normalised addresses never do.
std::optional<Attributes> attributes_of(std::string_view account) {
  if (account.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string account_text(account);
  return Attributes(secret_attributes_build(&saved_login_schema, "service",
                                            config::saved_login_service.data(), "account",
                                            account_text.c_str(), nullptr));
}

// The label of a default collection the client has the service create, which
// the service's prompt shows the user; the user's keyring for every
// application, so named as such.
constexpr const char* new_collection_label = N_("默认密钥环");

class LibsecretStore final : public SecretStore {
 public:
  SecretOutcome store_password(std::string_view account, std::string_view password) override {
    std::lock_guard lock(mutex_);
    return settle(store_locked(account, password));
  }

  FetchedSecret fetch_password(std::string_view account) override {
    std::lock_guard lock(mutex_);
    FetchedSecret fetched = fetch_locked(account);
    settle(fetched.outcome);
    return fetched;
  }

  SecretOutcome delete_password(std::string_view account) override {
    std::lock_guard lock(mutex_);
    return settle(delete_locked(account));
  }

 private:
  // After a failure the connection is opened afresh next time: the daemon may
  // have gone away and come back, and the old session then means nothing.
  SecretOutcome settle(SecretOutcome outcome) {
    if (outcome == SecretOutcome::failure) service_ = {};
    return outcome;
  }

  SecretService* service() {
    if (!service_) {
      ErrorSlot error;
      service_ = Ref<SecretService>::adopt(secret_service_open_sync(
          SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, error.out()));
      if (error) service_ = {};
    }
    return service_.get();
  }

  // The default collection, or nothing where it is missing or the service
  // cannot answer (told apart by `error`).
  static Ref<SecretCollection> default_collection(SecretService* secrets, ErrorSlot& error) {
    return Ref<SecretCollection>::adopt(secret_collection_for_alias_sync(
        secrets, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, error.out()));
  }

  // Asks the user, through the Secret Service's own prompt, to unlock
  // `objects` (items or collections); true when every one of them was
  // unlocked. The prompt is run on a main context of this worker thread's
  // own, so the call blocks here until the user answers. A dismissed prompt,
  // or one the service cannot show (no prompter in the session), unlocks
  // nothing.
  static bool unlock(SecretService* secrets, GList* objects) {
    ErrorSlot error;
    gint unlocked = secret_service_unlock_sync(secrets, objects, nullptr, nullptr, error.out());
    return !error && unlocked >= 0 && static_cast<guint>(unlocked) == g_list_length(objects);
  }

  // The default collection ready to take an item: unlocked, or created where
  // it is missing (usual on desktops that log in without a password), each
  // asking the user through the service's prompt.
  static bool default_collection_ready(SecretService* secrets) {
    ErrorSlot error;
    auto collection = default_collection(secrets, error);
    if (error) return false;
    if (!collection) {
      collection = Ref<SecretCollection>::adopt(
          secret_collection_create_sync(secrets, _(new_collection_label), SECRET_COLLECTION_DEFAULT,
                                        SECRET_COLLECTION_CREATE_NONE, nullptr, error.out()));
      return !error && collection;
    }
    if (!secret_collection_get_locked(collection.get())) return true;
    GList objects{collection.get(), nullptr, nullptr};
    return unlock(secrets, &objects);
  }

  // The account's items, every one of them unlocked, or nothing where the
  // service cannot answer or the user dismissed the prompt. A locked item is
  // unlocked by asking the user; so is a locked default collection where
  // nothing was found, since finding nothing proves "no item" only in an
  // unlocked collection: a locked or missing one is a store that cannot
  // answer, not an empty one. The collection is looked at only when nothing
  // was found, so a found password costs no more than the plain search.
  static std::optional<Items> unlocked_items(SecretService* secrets, GHashTable* attributes) {
    bool asked_for_default = false;
    for (;;) {
      ErrorSlot error;
      Items items(secret_service_search_sync(secrets, &saved_login_schema, attributes, SECRET_SEARCH_ALL,
                                             nullptr, error.out()));
      if (error) return std::nullopt;
      if (items.list() == nullptr) {
        if (asked_for_default) return items;
        auto collection = default_collection(secrets, error);
        if (error || !collection) return std::nullopt;
        if (!secret_collection_get_locked(collection.get())) return items;
        GList objects{collection.get(), nullptr, nullptr};
        if (!unlock(secrets, &objects)) return std::nullopt;
        asked_for_default = true;
        continue;
      }
      GList* locked = nullptr;
      for (GList* node = items.list(); node != nullptr; node = node->next) {
        if (secret_item_get_locked(SECRET_ITEM(node->data))) locked = g_list_prepend(locked, node->data);
      }
      const bool all_unlocked = locked == nullptr || unlock(secrets, locked);
      g_list_free(locked);
      if (!all_unlocked) return std::nullopt;
      return items;
    }
  }

  SecretOutcome store_locked(std::string_view account, std::string_view password) {
    auto attributes = attributes_of(account);
    if (!attributes) return SecretOutcome::failure;
    SecretService* secrets = service();
    if (secrets == nullptr) return SecretOutcome::failure;
    if (!default_collection_ready(secrets)) return SecretOutcome::failure;
    // The bytes exactly as given, with their length: no trimming, no NUL end.
    Value value(secret_value_new(password.data(), static_cast<gssize>(password.size()), "text/plain"));
    ErrorSlot error;
    // Storing replaces the data of the item with the same attributes, so an
    // account keeps a single item. Without a schema here libsecret records
    // the two attributes alone, not its schema name as a third.
    gboolean stored =
        secret_service_store_sync(secrets, nullptr, attributes->get(), SECRET_COLLECTION_DEFAULT,
                                  config::saved_login_service.data(), value.get(), nullptr, error.out());
    return stored && !error ? SecretOutcome::success : SecretOutcome::failure;
  }

  // The bytes of a value, or nothing where it holds none.
  static std::optional<std::string> bytes_of(SecretValue* value) {
    if (value == nullptr) return std::nullopt;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    if (bytes == nullptr && length != 0) return std::nullopt;
    return std::string(bytes == nullptr ? "" : bytes, length);
  }

  // The usual case, an account with one unlocked item and no locked one, read
  // by its path: one search and one secret read, as the service's own lookup
  // does. Anything else (no item, a locked one, an item gone between the two
  // calls) is left to the full path below, which may ask the user; nothing
  // here ever prompts.
  static std::optional<FetchedSecret> fetch_unlocked_by_path(SecretService* secrets, GHashTable* attributes) {
    gchar** unlocked_out = nullptr;
    gchar** locked_out = nullptr;
    ErrorSlot error;
    const gboolean searched = secret_service_search_for_dbus_paths_sync(
        secrets, &saved_login_schema, attributes, nullptr, &unlocked_out, &locked_out, error.out());
    Strv unlocked(unlocked_out);
    Strv locked(locked_out);
    if (!searched || error) return FetchedSecret{};
    if (unlocked == nullptr || unlocked.get()[0] == nullptr) return std::nullopt;
    if (locked != nullptr && locked.get()[0] != nullptr) return std::nullopt;
    Value value(
        secret_service_get_secret_for_dbus_path_sync(secrets, unlocked.get()[0], nullptr, error.out()));
    if (error) return FetchedSecret{};
    if (!value) return std::nullopt;
    auto bytes = bytes_of(value.get());
    if (!bytes) return FetchedSecret{};
    return FetchedSecret{.outcome = SecretOutcome::success, .password = std::move(*bytes)};
  }

  FetchedSecret fetch_locked(std::string_view account) {
    auto attributes = attributes_of(account);
    if (!attributes) return {};
    SecretService* secrets = service();
    if (secrets == nullptr) return {};
    if (auto fetched = fetch_unlocked_by_path(secrets, attributes->get())) return std::move(*fetched);
    auto items = unlocked_items(secrets, attributes->get());
    if (!items) return {};
    if (items->list() == nullptr) return {.outcome = SecretOutcome::no_item};
    SecretItem* item = SECRET_ITEM(items->list()->data);
    ErrorSlot error;
    if (!secret_item_load_secret_sync(item, nullptr, error.out()) || error) return {};
    Value value(secret_item_get_secret(item));
    auto bytes = bytes_of(value.get());
    if (!bytes) return {};
    return {.outcome = SecretOutcome::success, .password = std::move(*bytes)};
  }

  SecretOutcome delete_locked(std::string_view account) {
    auto attributes = attributes_of(account);
    if (!attributes) return SecretOutcome::failure;
    SecretService* secrets = service();
    if (secrets == nullptr) return SecretOutcome::failure;
    // Found one by one rather than cleared at once: clearing passes over
    // locked items silently, and a password left behind must not pass for
    // "nothing to delete".
    auto items = unlocked_items(secrets, attributes->get());
    if (!items) return SecretOutcome::failure;
    if (items->list() == nullptr) return SecretOutcome::no_item;
    ErrorSlot error;
    for (GList* node = items->list(); node != nullptr; node = node->next) {
      if (!secret_item_delete_sync(SECRET_ITEM(node->data), nullptr, error.out()) || error)
        return SecretOutcome::failure;
    }
    return SecretOutcome::success;
  }

  std::mutex mutex_;
  Ref<SecretService> service_;
};

}  // namespace

std::shared_ptr<SecretStore> create_libsecret_store() { return std::make_shared<LibsecretStore>(); }

std::shared_ptr<SavedLogins> create_saved_logins() {
  return std::make_shared<SavedLogins>(create_libsecret_store());
}

}  // namespace korvel::shell
