#pragma once

// Stand-ins for the desktop shell, its web views and the desktop launcher, so
// the core runs without a display. One set for every unit test.
//
// The fake shell has a main thread of its own that runs the work handed to
// run_on_main in order, as the real shell's event loop does, so a test can
// tell "on the main thread" from "on the test's thread" and from "on a task
// thread".

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client/commands.hpp"
#include "foundation/app.hpp"
#include "foundation/platform.hpp"

namespace korvel::testing_fakes {

class FakeShell;

// A web view with a settable URL that counts what was asked of it. Errors and
// throws are injected by setting the members below before the view is used.
class FakeWebView : public WebView {
 public:
  FakeWebView(std::string label, std::optional<std::string> url, std::string tag = {})
      : tag(std::move(tag)), label_(std::move(label)), url_(std::move(url)) {}

  std::string label() const override { return label_; }
  std::optional<std::string> current_url() const override {
    std::lock_guard lock(mutex_);
    return url_;
  }
  // Stands for the view loading another page.
  void navigate(std::optional<std::string> url) {
    std::lock_guard lock(mutex_);
    url_ = std::move(url);
  }

  std::expected<void, std::string> hide() override {
    hides.fetch_add(1);
    if (throw_on_hide) throw std::runtime_error("the shell broke down while hiding");
    if (hide_error) return std::unexpected(*hide_error);
    return {};
  }
  // Defined after FakeShell: a closed view is forgotten by its shell.
  std::expected<void, std::string> close() override;

  std::expected<void, std::string> reload() override {
    reloads.fetch_add(1);
    if (reload_error) return std::unexpected(*reload_error);
    return {};
  }

  struct Placement {
    Rect frame;
    std::vector<Rect> covers;
    bool visible;  // what `visible` read at the moment of placement
  };
  std::expected<void, std::string> place(Rect frame, std::vector<Rect> covers,
                                         std::shared_ptr<const std::atomic<bool>> visible) override {
    std::lock_guard lock(mutex_);
    placements_.push_back({frame, std::move(covers), visible != nullptr && visible->load()});
    if (place_error) return std::unexpected(*place_error);
    return {};
  }

  std::expected<void, std::string> focus_if_window_active() override {
    focuses.fetch_add(1);
    if (focus_error) return std::unexpected(*focus_error);
    return {};
  }

  // What a script evaluation answers; by default every script fails.
  using ScriptAnswer = std::function<ScriptResult(const std::string& script, ResultForm form)>;
  void answer_scripts_with(ScriptAnswer answer) {
    std::lock_guard lock(mutex_);
    script_answer_ = std::move(answer);
  }

  using WebView::evaluate;
  // Answers on the shell's main thread when the view belongs to a shell, as
  // the real view does; at once on the calling thread otherwise.
  void evaluate(std::string script, ResultForm form, std::function<void(ScriptResult)> done) override;

  struct FunctionCall {
    std::string body;
    Arguments arguments;
    ResultForm form;
  };
  // How a function call is answered: the test gets the call and the callback
  // to answer it with, now or later, from any thread, or never (dropping the
  // callback unrun, as an engine that gives up on a call frees it). The
  // callback hands the outcome to the shell's main thread, as the real view
  // does. By default every call fails.
  using CallAnswer = std::function<void(const FunctionCall& call, std::function<void(ScriptResult)> done)>;
  void answer_calls_with(CallAnswer answer) {
    std::lock_guard lock(mutex_);
    call_answer_ = std::move(answer);
  }
  // Defined after FakeShell.
  void call(std::string body, Arguments arguments, ResultForm form,
            std::function<void(ScriptResult)> done) override;
  std::vector<FunctionCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // The calls so far, forgotten by the view: for callers that make very
  // many calls, such as the fuzz targets.
  std::vector<FunctionCall> take_calls() {
    std::lock_guard lock(mutex_);
    return std::exchange(calls_, {});
  }

  std::vector<Placement> placements() const {
    std::lock_guard lock(mutex_);
    return placements_;
  }
  std::vector<std::string> scripts() const {
    std::lock_guard lock(mutex_);
    return scripts_;
  }

  std::atomic<int> hides{0};
  std::atomic<int> closes{0};
  std::atomic<int> reloads{0};
  std::atomic<int> focuses{0};
  std::optional<std::string> hide_error;
  std::optional<std::string> reload_error;
  std::optional<std::string> place_error;  // after the placement is recorded
  std::optional<std::string> focus_error;  // after the focus request is counted
  std::optional<std::string> close_error;
  bool throw_on_hide = false;
  bool throw_on_close = false;
  const std::string tag;  // what the view was made for, where a test cares (a pane's profile)

 private:
  friend class FakeShell;
  FakeShell* shell_ = nullptr;  // set by the shell that registers the view
  std::string label_;
  mutable std::mutex mutex_;
  std::optional<std::string> url_;
  std::vector<Placement> placements_;
  std::vector<std::string> scripts_;
  ScriptAnswer script_answer_;
  std::vector<FunctionCall> calls_;
  CallAnswer call_answer_;
};

// Knows web views by label (closing one makes it unfindable, as the shell's
// close does), may have a data directory, and runs run_on_main work on a
// thread of its own.
class FakeShell : public Shell {
 public:
  explicit FakeShell(std::optional<std::filesystem::path> data_dir = std::nullopt)
      : data_dir_(std::move(data_dir)), main_([this] { run_main(); }) {}
  FakeShell(const FakeShell&) = delete;
  FakeShell& operator=(const FakeShell&) = delete;
  ~FakeShell() override {
    stop();
    main_.join();
  }

  std::shared_ptr<WebView> find_web_view(std::string_view label) override { return find(label); }

  bool run_on_main(std::function<void()> work) override {
    {
      std::lock_guard lock(main_mutex_);
      if (stopped_) return false;
      queue_.push_back(std::move(work));
    }
    wake_.notify_one();
    return true;
  }

  std::expected<std::filesystem::path, std::string> app_data_dir() override {
    std::lock_guard lock(mutex_);
    if (!data_dir_) return std::unexpected(std::string("no data directory in this test"));
    return *data_dir_;
  }
  void set_data_dir(std::optional<std::filesystem::path> dir) {
    std::lock_guard lock(mutex_);
    data_dir_ = std::move(dir);
  }

  // Registers a fake view under the request's label, as the real shell makes
  // the view findable at once; refused when the label is taken.
  std::expected<std::shared_ptr<WebView>, std::string> add_child_web_view(
      ChildWebViewRequest request) override {
    if (find(request.label) != nullptr) return std::unexpected("the label " + request.label + " is taken");
    {
      std::lock_guard lock(mutex_);
      if (child_error) return std::unexpected(*child_error);
    }
    auto view = add(request.label, request.url);
    std::lock_guard lock(mutex_);
    child_requests_.push_back(std::move(request));
    return view;
  }
  void refuse_children(std::string error) {
    std::lock_guard lock(mutex_);
    child_error = std::move(error);
  }
  std::vector<ChildWebViewRequest> child_requests() {
    std::lock_guard lock(mutex_);
    return child_requests_;
  }

  std::shared_ptr<FakeWebView> add(std::string label, std::optional<std::string> url = std::nullopt,
                                   std::string tag = {}) {
    auto view = std::make_shared<FakeWebView>(label, std::move(url), std::move(tag));
    view->shell_ = this;
    std::lock_guard lock(mutex_);
    views_[std::move(label)] = view;
    return view;
  }
  std::shared_ptr<FakeWebView> find(std::string_view label) {
    std::lock_guard lock(mutex_);
    auto it = views_.find(label);
    return it == views_.end() ? nullptr : it->second;
  }
  void forget(const std::string& label, const FakeWebView* view) {
    std::lock_guard lock(mutex_);
    auto it = views_.find(label);
    if (it != views_.end() && it->second.get() == view) views_.erase(it);
  }

  // The shell's main thread, for checks that work runs on it or never does.
  [[nodiscard]] std::thread::id main_thread() const { return main_.get_id(); }
  [[nodiscard]] bool on_main_thread() const { return std::this_thread::get_id() == main_thread(); }

  // Runs `work` on the main thread and waits for it (never call it from the
  // main thread itself).
  template <class F>
  auto on_main(F work) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    auto done = std::make_shared<std::promise<R>>();
    auto future = done->get_future();
    bool taken = run_on_main([done, work = std::move(work)]() mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          work();
          done->set_value();
        } else {
          done->set_value(work());
        }
      } catch (...) {
        done->set_exception(std::current_exception());
      }
    });
    if (!taken) throw std::runtime_error("the fake shell's main thread has stopped");
    return future.get();
  }

  // Waits until the work handed over so far has run.
  void drain() {
    on_main([] {});
  }

  // Holds the main thread's queue until `resume` runs it or `drop_queued`
  // frees it unrun, as an event loop that ends drops its sources.
  void pause() {
    std::lock_guard lock(main_mutex_);
    paused_ = true;
  }
  void resume() {
    {
      std::lock_guard lock(main_mutex_);
      paused_ = false;
    }
    wake_.notify_one();
  }
  void drop_queued() {
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(main_mutex_);
      dropped.swap(queue_);
      paused_ = false;
    }
    wake_.notify_one();
  }
  [[nodiscard]] std::size_t queued() {
    std::lock_guard lock(main_mutex_);
    return queue_.size();
  }

  // Ends the event loop: later run_on_main calls answer false and work still
  // queued is dropped without running, as the real shell does.
  void stop() {
    {
      std::lock_guard lock(main_mutex_);
      stopped_ = true;
    }
    wake_.notify_one();
  }

 private:
  void run_main() {
    for (;;) {
      std::function<void()> work;
      std::deque<std::function<void()>> dropped;
      {
        std::unique_lock lock(main_mutex_);
        wake_.wait(lock, [this] { return stopped_ || (!paused_ && !queue_.empty()); });
        if (stopped_) {
          dropped.swap(queue_);
        } else {
          work = std::move(queue_.front());
          queue_.pop_front();
        }
      }
      // Dropped work is freed outside the lock: freeing it may hand over more.
      if (!work) return;
      work();
    }
  }

  std::mutex mutex_;
  std::optional<std::filesystem::path> data_dir_;
  std::map<std::string, std::shared_ptr<FakeWebView>, std::less<>> views_;
  std::vector<ChildWebViewRequest> child_requests_;
  std::optional<std::string> child_error;

  std::mutex main_mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopped_ = false, paused_ = false;
  std::thread main_;  // last: it starts once everything above exists
};

inline std::expected<void, std::string> FakeWebView::close() {
  closes.fetch_add(1);
  if (throw_on_close) throw std::runtime_error("the shell broke down while closing");
  if (close_error) return std::unexpected(*close_error);
  if (shell_ != nullptr) shell_->forget(label_, this);
  return {};
}

inline void FakeWebView::evaluate(std::string script, ResultForm form,
                                  std::function<void(ScriptResult)> done) {
  ScriptAnswer answer;
  {
    std::lock_guard lock(mutex_);
    scripts_.push_back(script);
    answer = script_answer_;
  }
  ScriptResult result =
      answer ? answer(script, form) : std::unexpected(std::string("no scripts in this test"));
  if (shell_ == nullptr) {
    done(std::move(result));
    return;
  }
  auto shared_done = std::make_shared<std::function<void(ScriptResult)>>(std::move(done));
  if (!shell_->run_on_main([shared_done, result] { (*shared_done)(result); }))
    (*shared_done)(std::unexpected(std::string("the event loop has ended")));
}

inline void FakeWebView::call(std::string body, Arguments arguments, ResultForm form,
                              std::function<void(ScriptResult)> done) {
  FunctionCall made{std::move(body), std::move(arguments), form};
  CallAnswer answer;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(made);
    answer = call_answer_;
  }
  auto shared_done = std::make_shared<std::function<void(ScriptResult)>>(std::move(done));
  FakeShell* shell = shell_;
  auto on_main = [shell, shared_done](ScriptResult result) {
    if (shell == nullptr)
      (*shared_done)(std::move(result));
    else if (!shell->run_on_main([shared_done, result] { (*shared_done)(result); }))
      (*shared_done)(std::unexpected(std::string("the event loop has ended")));
  };
  if (!answer) {
    on_main(std::unexpected(std::string("no scripts in this test")));
    return;
  }
  answer(made, std::move(on_main));
}

// Records the URLs handed to the desktop.
class RecordingLauncher : public Launcher {
 public:
  void launch(const std::string& url) override {
    std::lock_guard lock(mutex_);
    launched_.push_back(url);
  }
  std::vector<std::string> launched() const {
    std::lock_guard lock(mutex_);
    return launched_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> launched_;
};

// An application with a real runtime and fake platform parts.
struct FakeApp {
  explicit FakeApp(std::optional<std::filesystem::path> data_dir = std::nullopt, unsigned task_threads = 2,
                   unsigned blocking_threads = 2)
      : shell(std::move(data_dir)), runtime(task_threads, blocking_threads) {}

  // Invokes a command on the shell's main thread, as a page call arrives, and
  // waits for its single answer.
  CommandResult call(const std::string& name, const Json& args, std::shared_ptr<WebView> caller) {
    auto answered = std::make_shared<std::promise<CommandResult>>();
    auto replies = std::make_shared<std::atomic<int>>(0);
    shell.run_on_main([this, name, args, caller = std::move(caller), answered, replies]() mutable {
      invoke(app, Call{name, args, std::move(caller)}, [answered, replies](CommandResult result) {
        if (replies->fetch_add(1) == 0) answered->set_value(std::move(result));
      });
    });
    auto future = answered->get_future();
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
      return std::unexpected(std::string("no answer"));
    CommandResult result = future.get();
    // A second reply would have been counted by now if the call answered twice.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (replies->load() != 1)
      return std::unexpected("answered " + std::to_string(replies->load()) + " times");
    return result;
  }

  // Declared in this order so the runtime's threads end before the shell.
  FakeShell shell;
  RecordingLauncher launcher;
  Runtime runtime;
  App app{shell, runtime, launcher, {}};
};

}  // namespace korvel::testing_fakes
