#pragma once

// Stand-ins for the desktop shell, so the command table runs without a display.

#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client/commands.hpp"
#include "foundation/app.hpp"
#include "support/inert.hpp"

namespace korvel::testing_fakes {

class FakeWebView : public testing_support::InertWebView {
 public:
  FakeWebView(std::string label, std::optional<std::string> url)
      : label_(std::move(label)), url_(std::move(url)) {}
  std::string label() const override { return label_; }
  std::optional<std::string> current_url() const override {
    std::lock_guard lock(mutex_);
    return url_;
  }
  void navigate(std::optional<std::string> url) {
    std::lock_guard lock(mutex_);
    url_ = std::move(url);
  }
  std::expected<void, std::string> hide() override { return {}; }
  std::expected<void, std::string> close() override { return {}; }

 private:
  std::string label_;
  mutable std::mutex mutex_;
  std::optional<std::string> url_;
};

class FakeShell : public testing_support::InertShell {
 public:
  std::shared_ptr<WebView> find_web_view(std::string_view) override { return nullptr; }
  bool run_on_main(std::function<void()> work) override {
    work();
    return true;
  }
  std::expected<std::filesystem::path, std::string> app_data_dir() override {
    return std::unexpected("no data directory in this test");
  }
};

class RecordingLauncher : public Launcher {
 public:
  void launch(const std::string& url) override { launched.push_back(url); }
  std::vector<std::string> launched;
};

// An application with a real runtime and fake platform parts.
struct FakeApp {
  FakeShell shell;
  RecordingLauncher launcher;
  Runtime runtime{2, 2};
  App app{shell, runtime, launcher, {}};

  // Invokes a command as the shell would and waits for its single answer.
  CommandResult call(const std::string& name, const Json& args, std::shared_ptr<WebView> caller) {
    auto answered = std::make_shared<std::promise<CommandResult>>();
    auto replies = std::make_shared<std::atomic<int>>(0);
    invoke(app, Call{name, args, std::move(caller)}, [answered, replies](CommandResult result) {
      if (replies->fetch_add(1) == 0) answered->set_value(std::move(result));
    });
    auto future = answered->get_future();
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
      return std::unexpected("no answer");
    CommandResult result = future.get();
    // A second reply would have been counted by now if the call answered twice.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (replies->load() != 1)
      return std::unexpected("answered " + std::to_string(replies->load()) + " times");
    return result;
  }
};

}  // namespace korvel::testing_fakes
