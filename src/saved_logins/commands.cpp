#include "saved_logins/commands.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "foundation/erp.hpp"
#include "foundation/utf8.hpp"
#include "saved_logins/store.hpp"

namespace korvel::saved_logins {

namespace {

constexpr std::string_view password_message = contract::messages::password_refused;
constexpr std::string_view login_page_message = contract::messages::login_page_only;

constexpr size_t max_password_bytes = contract::max_password_bytes;

// Listing and saving are offered on both login pages; reading a password and
// forgetting an account only on the sign-in page itself.
enum class Pages { login_only, login_or_change_password };

CommandResult failure(std::string_view message) { return std::unexpected(std::string(message)); }

// The caller must be the main window showing one of the allowed ERP pages.
// The permission rule already admits only the two login pages; this repeats
// it where the work is done and narrows reading and removing.
bool called_from_login_page(const std::shared_ptr<WebView>& caller, Pages pages) {
  if (caller == nullptr) return false;
  auto page = main_window_erp_page(*caller);
  if (!page) return false;
  std::string path = page->pathname();
  return path == login_path || (pages == Pages::login_or_change_password && path == change_password_path);
}

bool acceptable_password(std::string_view password) {
  return !password.empty() && password.size() <= max_password_bytes &&
         password.find('\0') == std::string_view::npos;
}

// The accounts file, resolved afresh for every command. A directory that is
// not absolute would make the file depend on the working directory.
StoreResult<std::filesystem::path> accounts_file(Shell& shell) {
  auto directory = shell.app_data_dir();
  if (!directory || !directory->is_absolute()) return std::unexpected(store_unavailable_message);
  return *directory / accounts_file_name;
}

bool listed(const Accounts& accounts, std::string_view address) {
  return std::ranges::find(accounts, address) != accounts.end();
}

// What every command needs before its job runs: the managed store and the
// accounts file.
struct Store {
  std::shared_ptr<SavedLogins> logins;
  std::filesystem::path file;
};

StoreResult<Store> open_store(App& app) {
  auto logins = app.state.get<SavedLogins>();
  if (logins == nullptr || logins->secrets() == nullptr) return std::unexpected(store_unavailable_message);
  auto file = accounts_file(app.shell);
  if (!file) return std::unexpected(file.error());
  return Store{std::move(logins), std::move(*file)};
}

}  // namespace

Task<CommandResult> saved_logins(CommandContext context, NoArgs) {
  if (!called_from_login_page(context.caller, Pages::login_or_change_password))
    co_return failure(login_page_message);
  auto store = open_store(context.app);
  if (!store) co_return failure(store.error());

  auto job = [accounts = store->logins->accounts()](const std::filesystem::path& file) {
    return accounts->read(file);
  };
  // The job starts in a statement of its own and is awaited in the next (see
  // Task in foundation/runtime.hpp).
  auto pending = with_accounts(context.app.runtime, *store->logins, std::move(store->file), job);
  auto accounts = co_await std::move(pending);
  if (!accounts) co_return failure(accounts.error());
  co_return Json(std::move(*accounts));
}

Task<CommandResult> saved_login_read(CommandContext context, SavedLoginReadArgs args) {
  auto address = normalized_email(args.email);
  if (!address) co_return failure(address.error());
  if (!called_from_login_page(context.caller, Pages::login_only)) co_return failure(login_page_message);
  auto store = open_store(context.app);
  if (!store) co_return failure(store.error());

  auto job = [secrets = store->logins->secrets(), known = store->logins->accounts(),
              address = std::move(*address)](
                 const std::filesystem::path& file) -> StoreResult<std::optional<std::string>> {
    auto accounts = known->read(file);
    if (!accounts) return std::unexpected(accounts.error());
    // Only listed accounts are looked up: the secret store is never searched.
    if (!listed(*accounts, address)) return std::nullopt;
    FetchedSecret fetched = secrets->fetch_password(address);
    switch (fetched.outcome) {
      case SecretOutcome::success:
        // A password handed back to the page must be text; anything else in the
        // item was not stored by this client as the page gave it.
        if (!utf8::valid(fetched.password)) return std::unexpected(store_unavailable_message);
        return std::move(fetched.password);
      case SecretOutcome::no_item:
        return std::nullopt;
      case SecretOutcome::failure:
        break;
    }
    return std::unexpected(store_unavailable_message);
  };
  auto pending = with_accounts(context.app.runtime, *store->logins, std::move(store->file), std::move(job));
  auto password = co_await std::move(pending);
  if (!password) co_return failure(password.error());
  if (!*password) co_return Json(nullptr);
  co_return Json(std::move(**password));
}

Task<CommandResult> saved_login_write(CommandContext context, SavedLoginWriteArgs args) {
  auto address = normalized_email(args.email);
  if (!address) co_return failure(address.error());
  if (!acceptable_password(args.password)) co_return failure(password_message);
  if (!called_from_login_page(context.caller, Pages::login_or_change_password))
    co_return failure(login_page_message);
  auto store = open_store(context.app);
  if (!store) co_return failure(store.error());

  auto job = [secrets = store->logins->secrets(), known = store->logins->accounts(),
              address = std::move(*address),
              password = std::move(args.password)](const std::filesystem::path& file) -> StoreResult<void> {
    auto accounts = known->read(file);
    if (!accounts) return std::unexpected(accounts.error());
    if (secrets->store_password(address, password) != SecretOutcome::success)
      return std::unexpected(store_unavailable_message);
    // A listed account only had its password replaced; the file stays as it is.
    if (listed(*accounts, address)) return {};
    accounts->push_back(address);
    std::ranges::sort(*accounts);
    if (auto written = known->write(file, *accounts); !written) {
      // An item for an unlisted account would never be reached again, and
      // its old password is already overwritten, so it goes; but only when
      // the file is known not to list the address: a write can fail after
      // its rename, and a listed address must keep its password.
      auto now = known->read(file);
      if (now && !listed(*now, address)) (void)secrets->delete_password(address);
      return written;
    }
    return {};
  };
  auto pending = with_accounts(context.app.runtime, *store->logins, std::move(store->file), std::move(job));
  auto saved = co_await std::move(pending);
  if (!saved) co_return failure(saved.error());
  co_return Json(nullptr);
}

Task<CommandResult> saved_login_remove(CommandContext context, SavedLoginRemoveArgs args) {
  auto address = normalized_email(args.email);
  if (!address) co_return failure(address.error());
  if (!called_from_login_page(context.caller, Pages::login_only)) co_return failure(login_page_message);
  auto store = open_store(context.app);
  if (!store) co_return failure(store.error());

  auto job = [secrets = store->logins->secrets(), known = store->logins->accounts(),
              address = std::move(*address)](const std::filesystem::path& file) -> StoreResult<void> {
    auto accounts = known->read(file);
    if (!accounts) return std::unexpected(accounts.error());
    // The file goes first and the item after it, so that whatever ends the
    // job half-way (a failure, or the client killed) never leaves a listed
    // address without its password: at worst an unlisted item is left. Such
    // an item (left by a save or a removal cut short) is deleted by removing
    // its address again; that clean-up is all a removal of an unlisted
    // address does, and its outcome changes nothing the page can see.
    if (!listed(*accounts, address)) {
      (void)secrets->delete_password(address);
      return {};
    }
    // A secret store that cannot answer (locked, missing or gone) is found
    // out before the file changes, so such a failure changes nothing.
    if (secrets->fetch_password(address).outcome == SecretOutcome::failure)
      return std::unexpected(store_unavailable_message);
    std::erase(*accounts, address);
    if (auto written = known->write(file, *accounts); !written) return written;
    if (secrets->delete_password(address) == SecretOutcome::failure)
      return std::unexpected(store_unavailable_message);
    return {};
  };
  auto pending = with_accounts(context.app.runtime, *store->logins, std::move(store->file), std::move(job));
  auto removed = co_await std::move(pending);
  if (!removed) co_return failure(removed.error());
  co_return Json(nullptr);
}

}  // namespace korvel::saved_logins
