#pragma once

// The saved-login store: the accounts file, which lists the addresses of the
// saved ERP logins, and one secret-store item per saved account holding its
// password, with the lock that serialises jobs on the two.

#include <sys/types.h>

#include <concepts>
#include <ctime>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "foundation/locks.hpp"
#include "foundation/page_contract.hpp"
#include "foundation/runtime.hpp"

namespace korvel::saved_logins {

// The store's messages, handed to the ERP page unchanged. A failure of the
// file, the directory, the secret store, the store lock or a worker is always
// told as the first one; the system's own words never reach the page.
inline constexpr std::string_view store_unavailable_message = contract::messages::store_unavailable;
inline constexpr std::string_view invalid_email_message = contract::messages::invalid_email;

// The accounts file in the application's local data directory.
inline constexpr std::string_view accounts_file_name = "saved-login-accounts.json";

// Every failure of the store is one of the fixed messages above.
template <class T>
using StoreResult = std::expected<T, std::string_view>;

using Accounts = std::vector<std::string>;

// The address as it is stored: White_Space trimmed, ASCII letters lowered, at
// most 254 bytes of printable ASCII with a non-empty local part, one "@" and a
// "." after it. Anything else is invalid_email_message. Pure.
[[nodiscard]] StoreResult<std::string> normalized_email(std::string_view typed);

// Blocking. The addresses listed in the accounts file, in file order and
// unchanged; a missing file lists none. An unreadable file, or one that is not
// a JSON array of strings, is store_unavailable_message.
[[nodiscard]] StoreResult<Accounts> read_accounts(const std::filesystem::path& file);

// Blocking. Replaces the accounts file with the compact JSON array of
// `accounts`: written and synced to "<stem>.<pid>.tmp" beside it (the
// directory is made when missing), renamed over it, and the directory synced,
// so that neither a failed write nor a crash or power loss leaves anything but
// the old list or the new one. A failure before the rename leaves the old
// file; a failure to sync the directory after it is reported too, with the
// new list already in place. Temporary files of writers that died half-way
// are removed on the way.
[[nodiscard]] StoreResult<void> write_accounts(const std::filesystem::path& file, const Accounts& accounts);

// What the client last read of the accounts file, so that commands do not
// read and parse it again while it is unchanged. The client is the only
// writer while it runs, and it writes through write() here, which forgets
// what was known; a change by anyone else (a replaced file, or one written in
// place) is seen in the file's identity, size or change time, checked with
// one stat per read. The file system keeps those times to its clock tick
// (a few milliseconds), so only a rewrite in place to the same size within
// the tick of the last read would go unseen, until the next change. Not
// synchronised: used only by jobs holding the store lock.
class AccountsCache {
 public:
  // The identity and last change of a file the accounts were read from.
  struct Seen {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    time_t modified_s = 0;
    long modified_ns = 0;
    time_t changed_s = 0;
    long changed_ns = 0;
    bool operator==(const Seen&) const = default;
  };

  // Blocking. As read_accounts; the list known from the last read while the
  // file is unchanged.
  [[nodiscard]] StoreResult<Accounts> read(const std::filesystem::path& file);
  // Blocking. As write_accounts; the next read reads the file again.
  [[nodiscard]] StoreResult<void> write(const std::filesystem::path& file, const Accounts& accounts);

 private:
  struct Known {
    std::filesystem::path file;
    Seen seen;
    Accounts accounts;
  };
  std::optional<Known> known_;
};

// The outcome of one secret-store operation. "No item" is its own outcome so
// that a missing password is never confused with a store that cannot answer.
enum class SecretOutcome { success, no_item, failure };

struct FetchedSecret {
  SecretOutcome outcome = SecretOutcome::failure;
  std::string password;  // the stored bytes, on success only
};

// The system's secret store, addressed by account (a normalised address) under
// the client's fixed service name. Every member blocks and may be called from
// any thread but the main one: where the store needs the user (a locked
// keyring to unlock), it asks through the system's own prompt and blocks until
// the user answers or dismisses it. Implementations never show, log or pass on
// a password anywhere but in a fetch result.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // Creates the account's item, or replaces its password: success or failure.
  virtual SecretOutcome store_password(std::string_view account, std::string_view password) = 0;
  // The account's password bytes exactly as stored, no item, or failure.
  virtual FetchedSecret fetch_password(std::string_view account) = 0;
  // Deletes the account's item: success, no item, or failure.
  virtual SecretOutcome delete_password(std::string_view account) = 0;
};

// Serialises jobs on the store. A job that ends abnormally while holding it
// leaves it unusable (broken) until the process ends. It guards no data.
using StoreLock = PoisonMutex<>;

// The managed state of saved logins: the secret store, the store lock, and
// what is known of the accounts file, which jobs use under the lock.
class SavedLogins {
 public:
  explicit SavedLogins(std::shared_ptr<SecretStore> secrets)
      : secrets_(std::move(secrets)),
        lock_(std::make_shared<StoreLock>()),
        accounts_(std::make_shared<AccountsCache>()) {}

  [[nodiscard]] const std::shared_ptr<SecretStore>& secrets() const { return secrets_; }
  // Only for jobs holding the store lock; each keeps its own handle.
  [[nodiscard]] const std::shared_ptr<AccountsCache>& accounts() const { return accounts_; }
  // A clone of the shared lock handle; a job in flight keeps the lock alive
  // even when the command that started it has gone.
  [[nodiscard]] std::shared_ptr<StoreLock> store_lock() const { return lock_; }
  [[nodiscard]] bool broken() const { return lock_->unusable(); }

 private:
  std::shared_ptr<SecretStore> secrets_;
  std::shared_ptr<StoreLock> lock_;
  std::shared_ptr<AccountsCache> accounts_;
};

namespace detail {
template <class R>
struct is_store_result : std::false_type {};
template <class T>
struct is_store_result<StoreResult<T>> : std::true_type {};

// The work handed to the blocking worker: take the lock, run the job, let go.
template <class Result, class Job>
auto locked_job(std::shared_ptr<StoreLock> lock, std::filesystem::path file, Job job) {
  return [lock = std::move(lock), file = std::move(file), job = std::move(job)]() mutable -> Result {
    auto guard = lock->lock();
    if (!guard) return std::unexpected(store_unavailable_message);
    // An exception leaving the job unwinds past the guard, which marks the
    // lock unusable before it is released.
    return job(std::as_const(file));
  };
}

// Awaits the worker; a worker that ended abnormally answers the fixed message.
template <class Result>
Task<Result> outcome_of(Task<Result> running) {
  try {
    co_return co_await std::move(running);
  } catch (...) {
    // The job's outcome is unknown; the store lock has marked itself broken
    // if the job held it.
  }
  co_return std::unexpected(store_unavailable_message);
}
}  // namespace detail

template <class Job>
concept AccountsJob = std::invocable<Job&, const std::filesystem::path&> &&
    detail::is_store_result<std::invoke_result_t<Job&, const std::filesystem::path&>>::value;

// Runs `job` with the accounts file path on one of the runtime's blocking
// workers, under the store lock, and yields its result. A broken store runs
// nothing. A job that ends abnormally breaks the store for good; it, and a
// worker that fails, are answered store_unavailable_message. The job holds its
// own clone of the lock handle until it has run.
template <AccountsJob Job>
[[nodiscard]] auto with_accounts(Runtime& runtime, const SavedLogins& logins, std::filesystem::path file,
                                 Job job) -> Task<std::invoke_result_t<Job&, const std::filesystem::path&>> {
  // Built outside any coroutine frame: the closure owns everything the worker
  // needs, and the coroutines below only await it.
  using Result = std::invoke_result_t<Job&, const std::filesystem::path&>;
  return detail::outcome_of<Result>(
      runtime.blocking(detail::locked_job<Result>(logins.store_lock(), std::move(file), std::move(job))));
}

}  // namespace korvel::saved_logins
