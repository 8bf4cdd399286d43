#pragma once

// The secret-store fake and the file helpers of the saved-login tests; the
// shell and web view fakes are the shared ones of support/fakes.hpp.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "client/commands.hpp"
#include "config.hpp"
#include "foundation/app.hpp"
#include "saved_logins/commands.hpp"
#include "saved_logins/store.hpp"
#include "support/fakes.hpp"
#include "support/run_task.hpp"

namespace korvel::saved_logins {

inline void PrintTo(SecretOutcome outcome, std::ostream* out) {
  switch (outcome) {
    case SecretOutcome::success:
      *out << "success";
      return;
    case SecretOutcome::no_item:
      *out << "no item";
      return;
    case SecretOutcome::failure:
      *out << "failure";
      return;
  }
}

}  // namespace korvel::saved_logins

namespace korvel::saved_logins::testing {

inline const std::string login_page = std::string(config::erp_origin) + "/login";
inline const std::string change_password_page = std::string(config::erp_origin) + "/change-password";

using testing_fakes::FakeShell;
using testing_fakes::FakeWebView;
using testing_fakes::RecordingLauncher;

inline std::shared_ptr<WebView> main_view(std::optional<std::string> url = login_page) {
  return std::make_shared<FakeWebView>("main", std::move(url));
}

// An in-memory secret store that records who called it, can be told to fail
// or to throw, and notices overlapping calls.
class FakeSecretStore : public SecretStore {
 public:
  struct Call {
    std::string operation;
    std::string account;
    std::thread::id thread;
  };

  SecretOutcome store_password(std::string_view account, std::string_view password) override {
    Enter enter(*this, "store", account);
    std::lock_guard lock(mutex_);
    if (fail_store) return SecretOutcome::failure;
    items_[std::string(account)] = std::string(password);
    return SecretOutcome::success;
  }
  FetchedSecret fetch_password(std::string_view account) override {
    Enter enter(*this, "fetch", account);
    std::lock_guard lock(mutex_);
    if (fail_fetch) return {};
    auto it = items_.find(std::string(account));
    if (it == items_.end()) return {.outcome = SecretOutcome::no_item};
    return {.outcome = SecretOutcome::success, .password = it->second};
  }
  SecretOutcome delete_password(std::string_view account) override {
    Enter enter(*this, "delete", account);
    std::lock_guard lock(mutex_);
    if (fail_delete) return SecretOutcome::failure;
    return items_.erase(std::string(account)) == 1 ? SecretOutcome::success : SecretOutcome::no_item;
  }

  void put(const std::string& account, const std::string& password) {
    std::lock_guard lock(mutex_);
    items_[account] = password;
  }
  std::optional<std::string> item(const std::string& account) {
    std::lock_guard lock(mutex_);
    auto it = items_.find(account);
    if (it == items_.end()) return std::nullopt;
    return it->second;
  }
  std::map<std::string, std::string> items() {
    std::lock_guard lock(mutex_);
    return items_;
  }
  std::vector<Call> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  int most_at_once() const { return most_at_once_.load(); }

  std::atomic<bool> fail_store{false}, fail_fetch{false}, fail_delete{false};
  // The next call ends abnormally, as a fault inside a job would.
  std::atomic<bool> throw_next{false};

 private:
  // Counts the calls in progress, and makes overlaps likely to show by
  // yielding while inside.
  class Enter {
   public:
    Enter(FakeSecretStore& store, const char* operation, std::string_view account) : store_(store) {
      int now = ++store_.in_progress_;
      int seen = store_.most_at_once_.load();
      while (now > seen && !store_.most_at_once_.compare_exchange_weak(seen, now)) {
      }
      {
        std::lock_guard lock(store_.mutex_);
        store_.calls_.push_back({operation, std::string(account), std::this_thread::get_id()});
      }
      std::this_thread::yield();
      if (store_.throw_next.exchange(false)) {
        --store_.in_progress_;
        throw std::runtime_error("secret store fault");
      }
    }
    ~Enter() { --store_.in_progress_; }

   private:
    FakeSecretStore& store_;
  };

  std::mutex mutex_;
  std::map<std::string, std::string> items_;
  std::vector<Call> calls_;
  std::atomic<int> in_progress_{0};
  std::atomic<int> most_at_once_{0};
};

// A fresh directory under the system's temporary directory, removed with
// everything in it (immutable flags included) at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvel-saved-logins.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(path_, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      clear_immutable(it->path());
      ::chmod(it->path().c_str(), 0700);
    }
    std::filesystem::remove_all(path_, error);
  }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  static void clear_immutable(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return;
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL) != 0) {
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    ::close(fd);
  }

 private:
  std::filesystem::path path_;
};

// Makes a file or directory refuse changes for as long as it lives. Permission
// bits do that for an ordinary user but not for root, who is stopped only by
// the immutable attribute. Empty, with the reason, when neither works here.
class Unchangeable {
 public:
  static std::optional<Unchangeable> make(const std::filesystem::path& path, std::string& why) {
    if (::geteuid() != 0 && std::filesystem::is_directory(path)) {
      if (::chmod(path.c_str(), 0555) == 0) return Unchangeable(path, false);
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      why = "cannot open " + path.string();
      return std::nullopt;
    }
    int flags = 0;
    bool set = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
               (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    ::close(fd);
    if (!set) {
      why = "this file system or user cannot make " + path.string() +
            " immutable (needs CAP_LINUX_IMMUTABLE), and permission bits do not stop this user";
      return std::nullopt;
    }
    return Unchangeable(path, true);
  }
  Unchangeable(Unchangeable&& other) noexcept : path_(std::move(other.path_)), immutable_(other.immutable_) {
    other.path_.clear();
  }
  ~Unchangeable() {
    if (path_.empty()) return;
    if (immutable_)
      TempDir::clear_immutable(path_);
    else
      ::chmod(path_.c_str(), 0755);
  }

 private:
  Unchangeable(std::filesystem::path path, bool immutable) : path_(std::move(path)), immutable_(immutable) {}
  std::filesystem::path path_;
  bool immutable_;
};

// The bytes of a regular file; nothing for anything else.
inline std::optional<std::string> file_bytes(const std::filesystem::path& path) {
  if (!std::filesystem::is_regular_file(path)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

inline void put_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// The names in a directory, to show that nothing was left beside the file.
inline std::vector<std::string> entries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

inline std::string temporary_name() { return "saved-login-accounts." + std::to_string(::getpid()) + ".tmp"; }

// A client with a real runtime, a data directory of its own and the fake
// secret store, registered as the setup step would.
struct TestClient {
  explicit TestClient(std::shared_ptr<SecretStore> store = nullptr)
      : secrets(store ? std::move(store) : std::make_shared<FakeSecretStore>()),
        logins(std::make_shared<SavedLogins>(secrets)) {
    app.state.manage(logins);
  }

  std::filesystem::path data_dir() const { return dir.path() / "data" / config::app_id; }
  std::filesystem::path accounts_file() const { return data_dir() / accounts_file_name; }
  FakeSecretStore& fake() { return dynamic_cast<FakeSecretStore&>(*secrets); }

  // Runs one command as its own task and waits for its answer.
  CommandResult run(Task<CommandResult> task) { return start(std::move(task)).get(); }
  // Starts one command as its own task; the future holds its answer.
  std::future<CommandResult> start(Task<CommandResult> task) {
    return testing_support::start(runtime, std::move(task));
  }
  // Makes a page call through the command table on the shell's main thread,
  // where page calls arrive; the future holds its answer.
  std::future<CommandResult> call(std::string name, Json args,
                                  std::shared_ptr<WebView> caller = main_view()) {
    auto answered = std::make_shared<std::promise<CommandResult>>();
    auto future = answered->get_future();
    shell.run_on_main([this, name = std::move(name), args = std::move(args), caller = std::move(caller),
                       answered]() mutable {
      invoke(app, Call{std::move(name), std::move(args), std::move(caller)},
             [answered](CommandResult result) { answered->set_value(std::move(result)); });
    });
    return future;
  }
  CommandResult list(std::shared_ptr<WebView> caller = main_view()) {
    return run(saved_logins(CommandContext{std::move(caller), app}));
  }
  CommandResult read(std::string email, std::shared_ptr<WebView> caller = main_view()) {
    return run(saved_login_read(CommandContext{std::move(caller), app}, {std::move(email)}));
  }
  CommandResult write(std::string email, std::string password,
                      std::shared_ptr<WebView> caller = main_view()) {
    return run(
        saved_login_write(CommandContext{std::move(caller), app}, {std::move(email), std::move(password)}));
  }
  CommandResult remove(std::string email, std::shared_ptr<WebView> caller = main_view()) {
    return run(saved_login_remove(CommandContext{std::move(caller), app}, {std::move(email)}));
  }

  TempDir dir;
  FakeShell shell{data_dir()};
  RecordingLauncher launcher;
  Runtime runtime{2, 4};
  App app{shell, runtime, launcher, {}};
  std::shared_ptr<SecretStore> secrets;
  std::shared_ptr<SavedLogins> logins;
};

}  // namespace korvel::saved_logins::testing

// Readable command results in test failures. The printer is found through the
// JSON type's namespace.
namespace nlohmann {
inline void PrintTo(const korvel::CommandResult& result, std::ostream* out) {
  if (result)
    *out << "value " << result->dump();
  else
    *out << "message \"" << result.error() << "\"";
}
}  // namespace nlohmann
