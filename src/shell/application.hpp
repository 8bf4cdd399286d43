#pragma once

// The desktop application as start-up assembles it: a builder that is given
// the command dispatcher and the setup step, then builds the GtkApplication
// from the application context and runs its event loop.

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "foundation/app.hpp"
#include "shell/app_context.hpp"
#include "shell/page_call.hpp"

namespace korvel::shell {

class Application;

// Runs once on the main thread when the event loop is ready, before any
// window exists; an error stops the client.
using SetupStep = std::function<std::expected<void, std::string>(Application&, App&)>;

// Exit status of every start-up failure.
inline constexpr int startup_failure_status = 101;

class Application {
 public:
  // Main thread. The builder with its defaults: the standard menu bar.
  Application() = default;
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  void set_invoke_handler(InvokeHandler invoke) { invoke_ = std::move(invoke); }
  void set_setup(SetupStep setup) { setup_ = std::move(setup); }
  // Runs on the main thread once the display is open, before the
  // application registers on the session bus; for work that start-up can
  // hand to threads of its own.
  void set_display_open(std::function<void()> step) { display_open_ = std::move(step); }

  // Main thread. Builds the application from the context, runs the setup
  // step when the event loop is ready and runs the loop until the main
  // window closes or Quit is chosen. Returns the process's exit status; a
  // failure has been reported on standard error.
  [[nodiscard]] int run(const AppContext& context);

  // Main thread, from the setup step.
  [[nodiscard]] std::expected<void, std::string> create_main_window(App& app);

 private:
  struct Running;
  static void on_startup(void* application, void* self) noexcept;
  static void on_activate(void* application, void* self) noexcept;
  // Main thread.
  void present_main_window() noexcept;

  InvokeHandler invoke_;
  SetupStep setup_;
  std::function<void()> display_open_;
  Running* running_ = nullptr;
  bool set_up_ = false;
  unsigned int main_window_id_ = 0;  // of the GtkApplicationWindow
  std::optional<std::string> setup_error_;
};

}  // namespace korvel::shell
