#include "shell/application.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <exception>
#include <utility>

#include "config.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/icons.hpp"
#include "shell/main_executor.hpp"
#include "shell/main_window.hpp"
#include "shell/menu.hpp"
#include "shell/quit.hpp"

namespace korvel::shell {

// The platform half of the running client. It is made once and never taken
// down: commands, release tasks and timers may run until the process ends,
// and the client does no clean-up of its own at exit.
struct Application::Running {
  explicit Running(GtkApplication* application) : gtk(application) {}

  GtkApplication* gtk;
  MainExecutor main;
  GtkShell shell{main};
  GioLauncher launcher{main};
  Runtime runtime;
  App app{shell, runtime, launcher, {}};
};

namespace {

int fail_to_start(std::string_view description) {
  std::fprintf(stderr, "无法启动岚舟外贸工具: %.*s\n", static_cast<int>(description.size()),
               description.data());
  return startup_failure_status;
}

}  // namespace

void Application::on_startup(void* application, void*) noexcept {
  try {
    install_menu_bar(GTK_APPLICATION(application));
    gtk_window_set_default_icon_name(icon_name().c_str());
  } catch (...) {
  }
}

void Application::on_activate(void* application, void* data) noexcept {
  auto& self = *static_cast<Application*>(data);
  // The client has no single-instance guard and takes no files or URLs, so
  // the loop activates it once; the setup step must still run only once.
  if (std::exchange(self.set_up_, true)) return;
  std::expected<void, std::string> result = std::unexpected(std::string("no setup step"));
  try {
    result = self.setup_ ? self.setup_(self, self.running_->app) : result;
  } catch (const std::exception& error) {
    result = std::unexpected(std::string(error.what()));
  } catch (...) {
    result = std::unexpected(std::string("unknown error"));
  }
  if (!result) {
    self.setup_error_ = result.error();
    g_application_quit(G_APPLICATION(application));
  }
}

std::expected<void, std::string> Application::create_main_window(App& app) {
  return shell::create_main_window(running_->gtk, app, running_->shell, invoke_);
}

int Application::run(const AppContext&) {
  // The display is opened here so that a missing one is reported like any
  // other failure to start, instead of GTK ending the process itself.
  if (!gtk_init_check()) return fail_to_start("cannot open the display");

  const std::string id(config::app_id);
  // No single-instance guard: every start is a client of its own.
  GtkApplication* gtk = gtk_application_new(id.c_str(), G_APPLICATION_NON_UNIQUE);
  if (gtk == nullptr) return fail_to_start("the application identifier " + id + " is not valid");
  running_ = new Running(gtk);

  g_signal_connect(gtk, "startup", G_CALLBACK(on_startup), this);
  g_signal_connect(gtk, "activate", G_CALLBACK(on_activate), this);
  keep_web_data_on_quit(gtk);
  ErrorSlot error;
  if (!g_application_register(G_APPLICATION(gtk), nullptr, error.out()))
    return fail_to_start(error.message());

  // The client reads no command line of its own.
  int status = g_application_run(G_APPLICATION(gtk), 0, nullptr);
  running_->main.stop();
  if (setup_error_) {
    std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                 setup_error_->c_str());
    return startup_failure_status;
  }
  if (!set_up_) return fail_to_start("the event loop ended before the application was ready");
  return status;
}

}  // namespace korvel::shell
