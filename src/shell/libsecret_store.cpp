#include "shell/libsecret_store.hpp"

// The item-path calls (secret-paths.h) are marked unstable, but libsecret has
// shipped them unchanged since 0.7 and its own password lookup is built on
// them; they read a password in the two round trips a lookup takes, where the
// item objects cost one more per item.
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <libsecret/secret.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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

using Properties = std::unique_ptr<GHashTable, HashTableUnref>;

struct VariantUnref {
  void operator()(GVariant* variant) const noexcept { g_variant_unref(variant); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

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

// The properties of the Secret Service's items that an item is made with.
constexpr const char* item_label_property = "org.freedesktop.Secret.Item.Label";
constexpr const char* item_attributes_property = "org.freedesktop.Secret.Item.Attributes";

// The default collection by its alias, which the service resolves itself.
constexpr const char* default_collection_path = "/org/freedesktop/secrets/aliases/default";

// Counts what the Secret Service reports changing: every signal of its
// collection and service interfaces (an item created, changed or deleted, a
// collection created, changed, deleted, locked or unlocked) and its name
// passing to another owner (a restarted daemon, whose object paths mean other
// things). The count is taken in the connection's filter, which sees every
// message in the order it arrived before any is handed on, so a report that
// arrived before a method's answer is counted by the time the caller has the
// answer. The service sends the report of a change as it makes it, ahead of
// its answers to requests it takes after that change.
class ServiceChanges {
 public:
  // Null where the bus refuses the match rules that bring the reports.
  static std::unique_ptr<ServiceChanges> watch(GDBusConnection* connection) {
    auto changes = std::unique_ptr<ServiceChanges>(new ServiceChanges(connection));
    for (const char* rule : match_rules) {
      ErrorSlot error;
      const Variant reply(g_dbus_connection_call_sync(
          connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "AddMatch",
          g_variant_new("(s)", rule), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()));
      if (error) return nullptr;
      ++changes->rules_added_;
    }
    return changes;
  }

  ServiceChanges(const ServiceChanges&) = delete;
  ServiceChanges& operator=(const ServiceChanges&) = delete;
  ~ServiceChanges() {
    g_dbus_connection_remove_filter(connection_.get(), filter_);
    for (std::size_t i = 0; i < rules_added_; ++i)
      g_dbus_connection_call(connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", "RemoveMatch", g_variant_new("(s)", match_rules[i]),
                             nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }

  [[nodiscard]] std::uint64_t count() const { return count_->load(); }

 private:
  using Count = std::shared_ptr<std::atomic<std::uint64_t>>;

  // The service's own signals, which its interfaces define for every change
  // of an item or a collection; not the generic property reports, which say
  // the same at more length (a collection's reports list all its items).
  static constexpr std::array<const char*, 3> match_rules = {
      "type='signal',sender='org.freedesktop.secrets',interface='org.freedesktop.Secret.Collection'",
      "type='signal',sender='org.freedesktop.secrets',interface='org.freedesktop.Secret.Service'",
      "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
      "member='NameOwnerChanged',arg0='org.freedesktop.secrets'",
  };

  explicit ServiceChanges(GDBusConnection* connection)
      : connection_(Ref<GDBusConnection>::retain(connection)),
        count_(std::make_shared<std::atomic<std::uint64_t>>(0)) {
    // The filter may still run once after its removal, so it holds the count
    // itself.
    filter_ = g_dbus_connection_add_filter(
        connection, on_message, new Count(count_),
        +[](gpointer data) noexcept { delete static_cast<Count*>(data); });
  }

  // The GDBus worker thread. Anything that may be such a report counts; a
  // signal counted that was none only costs a search.
  static GDBusMessage* on_message(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                                  gpointer data) noexcept {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_SIGNAL) return message;
    const gchar* path = g_dbus_message_get_path(message);
    const gchar* member = g_dbus_message_get_member(message);
    const gchar* arg0 = g_dbus_message_get_arg0(message);
    if ((path != nullptr && g_str_has_prefix(path, "/org/freedesktop/secrets")) ||
        (g_strcmp0(member, "NameOwnerChanged") == 0 && g_strcmp0(arg0, "org.freedesktop.secrets") == 0))
      (*static_cast<Count*>(data))->fetch_add(1);
    return message;
  }

  Ref<GDBusConnection> connection_;
  Count count_;
  guint filter_ = 0;
  std::size_t rules_added_ = 0;
};

// Where an account's item was found or stored, with the count of the
// service's changes then.
struct KnownItem {
  std::string path;
  std::uint64_t changes = 0;
};

class LibsecretStore final : public SecretStore {
 public:
  SecretOutcome store_password(std::string_view account, std::string_view password) override {
    std::lock_guard lock(mutex_);
    forget_item(account);
    const bool stored = store_locked(account, password);
    // The item's path is not kept: the service reports the creation itself,
    // so the next read finds the item afresh, and keeps that.
    return stored ? SecretOutcome::success : settle(SecretOutcome::failure);
  }

  FetchedSecret fetch_password(std::string_view account) override {
    std::lock_guard lock(mutex_);
    FetchedSecret fetched = fetch_locked(account);
    settle(fetched.outcome);
    return fetched;
  }

  SecretOutcome delete_password(std::string_view account) override {
    std::lock_guard lock(mutex_);
    forget_item(account);
    return settle(delete_locked(account));
  }

 private:
  // After a failure the connection is opened afresh next time: the daemon may
  // have gone away and come back, and the old session then means nothing.
  SecretOutcome settle(SecretOutcome outcome) {
    if (outcome == SecretOutcome::failure) {
      service_ = {};
      changes_.reset();
      item_paths_.clear();
    }
    return outcome;
  }

  void forget_item(std::string_view account) { item_paths_.erase(std::string(account)); }

  SecretService* service() {
    if (!service_) {
      ErrorSlot error;
      service_ = Ref<SecretService>::adopt(secret_service_open_sync(
          SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, error.out()));
      if (error) service_ = {};
      // Watched from before the first request, so nothing the service
      // changes after it goes uncounted.
      if (service_)
        changes_ = ServiceChanges::watch(g_dbus_proxy_get_connection(G_DBUS_PROXY(service_.get())));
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

  // The item's label and its two attributes, as an item is created with them.
  static Properties item_properties(std::string_view account) {
    Properties properties(g_hash_table_new_full(g_str_hash, g_str_equal, nullptr,
                                                reinterpret_cast<GDestroyNotify>(g_variant_unref)));
    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    const std::string account_text(account);
    g_variant_builder_add(&attributes, "{ss}", "service", config::saved_login_service.data());
    g_variant_builder_add(&attributes, "{ss}", "account", account_text.c_str());
    g_hash_table_insert(properties.get(), const_cast<gchar*>(item_label_property),
                        g_variant_ref_sink(g_variant_new_string(config::saved_login_service.data())));
    g_hash_table_insert(properties.get(), const_cast<gchar*>(item_attributes_property),
                        g_variant_ref_sink(g_variant_builder_end(&attributes)));
    return properties;
  }

  // True where the service answered that the default collection does not
  // exist: the alias names nothing.
  static bool no_such_collection(const GError* error) {
    return g_error_matches(error, SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT);
  }

  // Creates the item in the default collection through its alias, replacing
  // the item with the same attributes, so an account keeps a single item: one
  // round trip when the collection is there and unlocked. A missing default
  // collection is created and a locked one unlocked, each once and each by
  // asking the user, and the item is then created again. True where the
  // password is stored.
  bool store_locked(std::string_view account, std::string_view password) {
    if (!attributes_of(account)) return false;
    SecretService* secrets = service();
    if (secrets == nullptr) return false;
    const Properties properties = item_properties(account);
    // The bytes exactly as given, with their length: no trimming, no NUL end.
    Value value(secret_value_new(password.data(), static_cast<gssize>(password.size()), "text/plain"));
    bool created_collection = false;
    bool unlocked_collection = false;
    for (;;) {
      ErrorSlot error;
      gchar* path = secret_service_create_item_dbus_path_sync(
          secrets, default_collection_path, properties.get(), value.get(), SECRET_ITEM_CREATE_REPLACE,
          nullptr, error.out());
      const bool stored = !error && path != nullptr;
      g_free(path);
      if (stored) return true;
      if (!created_collection && no_such_collection(error.get())) {
        created_collection = true;
        ErrorSlot create_error;
        auto collection = Ref<SecretCollection>::adopt(
            secret_collection_create_sync(secrets, _(new_collection_label), SECRET_COLLECTION_DEFAULT,
                                          SECRET_COLLECTION_CREATE_NONE, nullptr, create_error.out()));
        if (create_error || !collection) return false;
        continue;
      }
      if (!unlocked_collection && g_error_matches(error.get(), SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) {
        unlocked_collection = true;
        if (!unlock_default_collection(secrets)) return false;
        continue;
      }
      return false;
    }
  }

  // Asks the user to unlock the default collection; false where it is gone
  // or stays locked.
  static bool unlock_default_collection(SecretService* secrets) {
    ErrorSlot error;
    auto collection = default_collection(secrets, error);
    if (error || !collection) return false;
    if (!secret_collection_get_locked(collection.get())) return true;
    GList objects{collection.get(), nullptr, nullptr};
    return unlock(secrets, &objects);
  }

  // The bytes of a value, or nothing where it holds none.
  static std::optional<std::string> bytes_of(SecretValue* value) {
    if (value == nullptr) return std::nullopt;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    if (bytes == nullptr && length != 0) return std::nullopt;
    return std::string(bytes == nullptr ? "" : bytes, length);
  }

  // The password of the item last found or stored for the account, read by
  // its path alone, in one request where a search and a read take two. It
  // counts only while the service has reported no change at all since the
  // path was known, before the answer as after it: the service reports every
  // item created, changed or deleted and every collection locked, and the
  // report of a change it made before this request comes ahead of the answer
  // (see ServiceChanges). Anything else gives nothing, and the caller
  // searches afresh. Nothing here prompts.
  std::optional<std::string> read_known_item(SecretService* secrets, const KnownItem& known) {
    if (!changes_ || changes_->count() != known.changes) return std::nullopt;
    ErrorSlot error;
    Value value(
        secret_service_get_secret_for_dbus_path_sync(secrets, known.path.c_str(), nullptr, error.out()));
    if (error || !value || changes_->count() != known.changes) return std::nullopt;
    return bytes_of(value.get());
  }

  // The usual case, an account with one unlocked item and no locked one, read
  // by its path: one search and one secret read, as the service's own lookup
  // does. Anything else (no item, a locked one, an item gone between the two
  // calls) is left to the full path below, which may ask the user; nothing
  // here ever prompts. `found` gets the item's path.
  static std::optional<FetchedSecret> fetch_unlocked_by_path(SecretService* secrets, GHashTable* attributes,
                                                             std::string& found) {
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
    found = unlocked.get()[0];
    return FetchedSecret{.outcome = SecretOutcome::success, .password = std::move(*bytes)};
  }

  FetchedSecret fetch_locked(std::string_view account) {
    auto attributes = attributes_of(account);
    if (!attributes) return {};
    SecretService* secrets = service();
    if (secrets == nullptr) return {};
    const std::string account_text(account);
    if (auto known = item_paths_.find(account_text); known != item_paths_.end()) {
      if (auto password = read_known_item(secrets, known->second))
        return {.outcome = SecretOutcome::success, .password = std::move(*password)};
      item_paths_.erase(known);
    }
    // Counted before the search: a change the service makes after it, even
    // one reported before the secret's answer, leaves the path unknown.
    const std::uint64_t changes_before = changes_ ? changes_->count() : 0;
    std::string found;
    if (auto fetched = fetch_unlocked_by_path(secrets, attributes->get(), found)) {
      if (fetched->outcome == SecretOutcome::success && changes_ && changes_->count() == changes_before)
        item_paths_.insert_or_assign(account_text, KnownItem{std::move(found), changes_before});
      return std::move(*fetched);
    }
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
  // What the service has reported changing since the connection was opened;
  // null where it could not be watched, and then no path is kept.
  std::unique_ptr<ServiceChanges> changes_;
  // Where each account's item was last found or stored (see read_known_item).
  std::unordered_map<std::string, KnownItem> item_paths_;
};

}  // namespace

std::shared_ptr<SecretStore> create_libsecret_store() { return std::make_shared<LibsecretStore>(); }

std::shared_ptr<SavedLogins> create_saved_logins() {
  return std::make_shared<SavedLogins>(create_libsecret_store());
}

}  // namespace korvel::shell
