// The baseline of the saved-login benchmark: the raw libsecret calls that a
// save and a read of a saved login come down to (secret_password_store_sync
// and secret_password_lookup_sync on the default collection), the client's
// own Secret Service store doing the same, and the saved_login_write and
// saved_login_read commands run on the client's runtime (accounts file and
// store lock included, page bridge excluded), all timed on the Secret Service
// of the session it runs in. Prints one JSON object of per-call latencies in
// milliseconds.
//
//   saved_logins_raw_bench [ITERATIONS]

#include <libsecret/secret.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "config.hpp"
#include "foundation/app.hpp"
#include "saved_logins/commands.hpp"
#include "shell/libsecret_store.hpp"

namespace {

// The attributes of the client's items, matched whatever schema made them.
const SecretSchema raw_schema = {
    "org.freedesktop.Secret.Generic",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
};

using Clock = std::chrono::steady_clock;

// Each call's duration in milliseconds; a failed call ends the program.
std::vector<double> time_calls(int iterations, const std::function<bool(int)>& once, const char* what) {
  std::vector<double> ms;
  ms.reserve(iterations);
  for (int i = 0; i < iterations; ++i) {
    auto start = Clock::now();
    bool ok = once(i);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!ok) {
      std::fprintf(stderr, "%s failed on call %d\n", what, i);
      std::exit(1);
    }
  }
  return ms;
}

// Just enough of the shell for the commands: the calling page and a data
// directory of the benchmark's own.
class LoginPage : public korvel::WebView {
 public:
  std::string label() const override { return "main"; }
  std::optional<std::string> current_url() const override {
    return std::string(korvel::config::erp_origin) + "/login";
  }
  std::expected<void, std::string> hide() override { return {}; }
  std::expected<void, std::string> close() override { return {}; }
  std::expected<void, std::string> reload() override { return {}; }
  std::expected<void, std::string> place(korvel::Rect, std::vector<korvel::Rect>,
                                         std::shared_ptr<const std::atomic<bool>>) override {
    return {};
  }
  std::expected<void, std::string> focus_if_window_active() override { return {}; }
  void evaluate(std::string, ResultForm, std::function<void(ScriptResult)> done) override {
    done(std::unexpected(std::string("no scripts here")));
  }
  void call(std::string, Arguments, ResultForm, std::function<void(ScriptResult)> done) override {
    done(std::unexpected(std::string("no scripts here")));
  }
};

class DataDirShell : public korvel::Shell {
 public:
  explicit DataDirShell(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::shared_ptr<korvel::WebView> find_web_view(std::string_view) override { return nullptr; }
  bool run_on_main(std::function<void()>) override { return false; }
  std::expected<std::filesystem::path, std::string> app_data_dir() override { return dir_; }
  std::expected<std::shared_ptr<korvel::WebView>, std::string> add_child_web_view(
      korvel::ChildWebViewRequest) override {
    return std::unexpected(std::string("no child web views here"));
  }

 private:
  std::filesystem::path dir_;
};

class NoLauncher : public korvel::Launcher {
 public:
  void launch(const std::string&) override {}
};

korvel::CommandResult run(korvel::Runtime& runtime, korvel::Task<korvel::CommandResult> task) {
  auto answered = std::make_shared<std::promise<korvel::CommandResult>>();
  auto future = answered->get_future();
  runtime.spawn(std::move(task), [answered](std::exception_ptr, korvel::CommandResult result) {
    answered->set_value(std::move(result));
  });
  return future.get();
}

}  // namespace

int main(int argc, char** argv) {
  const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  const std::string service(korvel::config::saved_login_service);
  const std::string raw_account = "raw-bench@example.test";
  const std::string store_account = "store-bench@example.test";

  auto raw_store = [&](int i) {
    std::string password = "raw password " + std::to_string(i);
    GError* error = nullptr;
    gboolean ok = secret_password_store_sync(&raw_schema, SECRET_COLLECTION_DEFAULT, service.c_str(),
                                             password.c_str(), nullptr, &error, "service", service.c_str(),
                                             "account", raw_account.c_str(), nullptr);
    if (error != nullptr) g_error_free(error);
    return ok == TRUE;
  };
  auto raw_lookup = [&](int) {
    GError* error = nullptr;
    gchar* password = secret_password_lookup_sync(&raw_schema, nullptr, &error, "service", service.c_str(),
                                                  "account", raw_account.c_str(), nullptr);
    bool ok = password != nullptr && error == nullptr;
    if (password != nullptr) secret_password_free(password);
    if (error != nullptr) g_error_free(error);
    return ok;
  };
  auto store = korvel::shell::create_libsecret_store();
  auto store_store = [&](int i) {
    return store->store_password(store_account, "store password " + std::to_string(i)) ==
           korvel::saved_logins::SecretOutcome::success;
  };
  auto store_fetch = [&](int) {
    return store->fetch_password(store_account).outcome == korvel::saved_logins::SecretOutcome::success;
  };

  std::string dir_template = (std::filesystem::temp_directory_path() / "korvel-bench.XXXXXX").string();
  if (::mkdtemp(dir_template.data()) == nullptr) return 1;
  const std::filesystem::path data_dir = dir_template;
  DataDirShell shell(data_dir);
  NoLauncher launcher;
  korvel::Runtime runtime;
  korvel::App app{shell, runtime, launcher, {}};
  app.state.manage(korvel::shell::create_saved_logins());
  auto page = std::make_shared<LoginPage>();
  const std::string command_account = "command-bench@example.test";
  auto command_save = [&](int i) {
    auto result = run(runtime, korvel::saved_logins::saved_login_write(
                                   {page, app}, {command_account, "command password " + std::to_string(i)}));
    return result.has_value();
  };
  auto command_read = [&](int) {
    auto result = run(runtime, korvel::saved_logins::saved_login_read({page, app}, {command_account}));
    return result.has_value() && result->json() != nullptr && result->json()->is_string();
  };

  // One untimed call each opens the connections and creates the items.
  raw_store(-1), store_store(-1), command_save(-1);
  nlohmann::json out;
  // Interleaved in rounds, so a drift of the machine's speed during the run
  // touches both sides alike.
  std::vector<double> rs, rl, ss, sf, cs, cr;
  const int rounds = 10;
  for (int r = 0; r < rounds; ++r) {
    int n = iterations / rounds + (r < iterations % rounds ? 1 : 0);
    auto add = [](std::vector<double>& to, std::vector<double> from) {
      to.insert(to.end(), from.begin(), from.end());
    };
    add(rs, time_calls(n, raw_store, "secret_password_store_sync"));
    add(ss, time_calls(n, store_store, "the client's store_password"));
    add(rl, time_calls(n, raw_lookup, "secret_password_lookup_sync"));
    add(sf, time_calls(n, store_fetch, "the client's fetch_password"));
    add(cs, time_calls(n, command_save, "saved_login_write"));
    add(cr, time_calls(n, command_read, "saved_login_read"));
  }
  out["raw_store_ms"] = rs;
  out["raw_lookup_ms"] = rl;
  out["store_store_ms"] = ss;
  out["store_fetch_ms"] = sf;
  out["command_save_ms"] = cs;
  out["command_read_ms"] = cr;

  GError* error = nullptr;
  secret_password_clear_sync(&raw_schema, nullptr, &error, "service", service.c_str(), "account",
                             raw_account.c_str(), nullptr);
  if (error != nullptr) g_error_free(error);
  (void)store->delete_password(store_account);
  (void)run(runtime, korvel::saved_logins::saved_login_remove({page, app}, {command_account}));
  std::error_code ignored;
  std::filesystem::remove_all(data_dir, ignored);
  std::puts(out.dump().c_str());
  return 0;
}
