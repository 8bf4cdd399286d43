#include "shell/libsecret_store.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "config.hpp"
#include "shell/gobject_ptr.hpp"

namespace korvel::saved_logins {

namespace {

using shell::ErrorSlot;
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

struct SecretValueUnref {
  void operator()(SecretValue* value) const noexcept { secret_value_unref(value); }
};
using Value = std::unique_ptr<SecretValue, SecretValueUnref>;

// The items a search found, each holding one reference.
class Items {
 public:
  explicit Items(GList* list) : list_(list) {}
  Items(const Items&) = delete;
  Items& operator=(const Items&) = delete;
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

// A Secret Service connection that never shows a prompt. Where the service
// would need the user (to unlock a locked collection, or to create a missing
// default one) the prompt is dismissed and the operation fails, which the
// commands answer as store-unavailable: a page call must not wait on a dialog.
struct KorvelSilentService {
  SecretService parent;
};
struct KorvelSilentServiceClass {
  SecretServiceClass parent_class;
};

G_DEFINE_TYPE(KorvelSilentService, korvel_silent_service, SECRET_TYPE_SERVICE)

void refuse(SecretPrompt* prompt, GError** error) {
  // Tells the daemon the prompt will never be shown, so it lets it go.
  GVariant* done = g_dbus_proxy_call_sync(G_DBUS_PROXY(prompt), "Dismiss", g_variant_new("()"),
                                          G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr);
  if (done != nullptr) g_variant_unref(done);
  g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "the client does not prompt");
}

GVariant* refuse_prompt_sync(SecretService*, SecretPrompt* prompt, GCancellable*, const GVariantType*,
                             GError** error) {
  refuse(prompt, error);
  return nullptr;
}

void refuse_prompt_async(SecretService* self, SecretPrompt* prompt, const GVariantType*,
                         GCancellable* cancellable, GAsyncReadyCallback callback, gpointer user_data) {
  GTask* task = g_task_new(self, cancellable, callback, user_data);
  GError* error = nullptr;
  refuse(prompt, &error);
  g_task_return_error(task, error);
  g_object_unref(task);
}

GVariant* refuse_prompt_finish(SecretService*, GAsyncResult* result, GError** error) {
  return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
}

void korvel_silent_service_class_init(KorvelSilentServiceClass* klass) {
  SecretServiceClass* service_class = SECRET_SERVICE_CLASS(klass);
  service_class->prompt_sync = refuse_prompt_sync;
  service_class->prompt_async = refuse_prompt_async;
  service_class->prompt_finish = refuse_prompt_finish;
}

void korvel_silent_service_init(KorvelSilentService*) {}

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
          korvel_silent_service_get_type(), nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, error.out()));
      if (error) service_ = {};
    }
    return service_.get();
  }

  // Whether the default collection exists and is unlocked. Finding nothing
  // proves "no item" only then: a locked or missing collection is a store that
  // cannot answer, not an empty one. Asked only when nothing was found, so a
  // found password costs no more than the plain lookup.
  static bool default_collection_usable(SecretService* secrets) {
    ErrorSlot error;
    auto collection = Ref<SecretCollection>::adopt(secret_collection_for_alias_sync(
        secrets, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, error.out()));
    return !error && collection && !secret_collection_get_locked(collection.get());
  }

  SecretOutcome store_locked(std::string_view account, std::string_view password) {
    auto attributes = attributes_of(account);
    if (!attributes) return SecretOutcome::failure;
    SecretService* secrets = service();
    if (secrets == nullptr) return SecretOutcome::failure;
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

  FetchedSecret fetch_locked(std::string_view account) {
    auto attributes = attributes_of(account);
    if (!attributes) return {};
    SecretService* secrets = service();
    if (secrets == nullptr) return {};
    ErrorSlot error;
    Value value(
        secret_service_lookup_sync(secrets, &saved_login_schema, attributes->get(), nullptr, error.out()));
    if (error) return {};
    if (!value) {
      if (!default_collection_usable(secrets)) return {};
      return {.outcome = SecretOutcome::no_item};
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    if (bytes == nullptr && length != 0) return {};
    return {.outcome = SecretOutcome::success,
            .password = std::string(bytes == nullptr ? "" : bytes, length)};
  }

  SecretOutcome delete_locked(std::string_view account) {
    auto attributes = attributes_of(account);
    if (!attributes) return SecretOutcome::failure;
    SecretService* secrets = service();
    if (secrets == nullptr) return SecretOutcome::failure;
    // Found one by one rather than cleared at once: clearing passes over
    // locked items silently, and a password left behind must not pass for
    // "nothing to delete".
    ErrorSlot error;
    Items items(secret_service_search_sync(secrets, &saved_login_schema, attributes->get(), SECRET_SEARCH_ALL,
                                           nullptr, error.out()));
    if (error) return SecretOutcome::failure;
    if (items.list() == nullptr)
      return default_collection_usable(secrets) ? SecretOutcome::no_item : SecretOutcome::failure;
    for (GList* node = items.list(); node != nullptr; node = node->next) {
      if (secret_item_get_locked(SECRET_ITEM(node->data))) return SecretOutcome::failure;
    }
    for (GList* node = items.list(); node != nullptr; node = node->next) {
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

}  // namespace korvel::saved_logins
