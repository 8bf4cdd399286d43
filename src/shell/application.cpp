#include "shell/application.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <exception>
#include <utility>

#include "config.hpp"
#include "shell/color_scheme.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/i18n.hpp"
#include "shell/main_executor.hpp"
#include "shell/main_window.hpp"
#include "shell/menu.hpp"
#include "shell/quit.hpp"
#include "shell/settings.hpp"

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
    follow_desktop_color_scheme();
    // The windows' default icon comes with the main window's own, once its
    // first page is there (main_window.cpp).
  } catch (...) {
  }
}

void Application::on_activate(void* application, void* data) noexcept {
  auto& self = *static_cast<Application*>(data);
  // The first activation sets the client up; every later one comes from a
  // second launch in the same session, which brings the main window to the
  // front instead of starting a second client.
  if (std::exchange(self.set_up_, true)) {
    self.present_main_window();
    return;
  }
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

void Application::present_main_window() noexcept {
  if (main_window_id_ == 0) return;
  // GtkApplication has taken the launch's startup notification id from the
  // activation, so the window manager lets the window come to the front.
  if (GtkWindow* window = gtk_application_get_window_by_id(running_->gtk, main_window_id_))
    gtk_window_present(window);
}

std::expected<void, std::string> Application::create_main_window(App& app) {
  auto created = shell::create_main_window(running_->gtk, app, running_->shell, invoke_);
  if (!created) return created;
  // The setup step runs before any other window exists, so the one window
  // of the application is the main window.
  GList* windows = gtk_application_get_windows(running_->gtk);
  if (windows != nullptr && GTK_IS_APPLICATION_WINDOW(windows->data))
    main_window_id_ = gtk_application_window_get_id(GTK_APPLICATION_WINDOW(windows->data));
  return created;
}

int Application::run(const AppContext&) {
  const std::string id(config::app_id);
  // The windows' WM_CLASS is the program name: the identifier, which the
  // desktop entry's StartupWMClass names, so window lists and launchers
  // match the window with its entry.
  g_set_prgname(id.c_str());
  // The display is opened here so that a missing one is reported like any
  // other failure to start, instead of GTK ending the process itself.
  if (!gtk_init_check()) return fail_to_start("cannot open the display");
  if (display_open_) display_open_();
  // GTK has set the locale from the environment.
  setup_translations();

  // One client per session: the first launch owns the identifier's name on
  // the session bus, and a later launch only asks it to present its window
  // (two clients would also write the accounts file at once).
  GtkApplication* gtk = gtk_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  if (gtk == nullptr) return fail_to_start("the application identifier " + id + " is not valid");

  g_signal_connect(gtk, "startup", G_CALLBACK(on_startup), this);
  g_signal_connect(gtk, "activate", G_CALLBACK(on_activate), this);
  keep_web_data_on_quit(gtk);
  // Without a session bus GLib registers the client as a unique one of its
  // own; a bus that is there but refuses the name is treated the same way,
  // so a client always starts.
  ErrorSlot error;
  if (!g_application_register(G_APPLICATION(gtk), nullptr, error.out())) {
    ErrorSlot again;
    g_application_set_flags(G_APPLICATION(gtk), G_APPLICATION_NON_UNIQUE);
    if (!g_application_register(G_APPLICATION(gtk), nullptr, again.out()))
      return fail_to_start(again.message());
  }
  if (g_application_get_is_remote(G_APPLICATION(gtk))) {
    // A second launch: the running client is activated (and presents its
    // main window); this process sets nothing up and ends with its answer.
    return g_application_run(G_APPLICATION(gtk), 0, nullptr);
  }
  running_ = new Running(gtk);

  // The client reads no command line of its own.
  int status = g_application_run(G_APPLICATION(gtk), 0, nullptr);
  running_->main.stop();
  SettingsFile::finish_writes();
  if (setup_error_) {
    std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                 setup_error_->c_str());
    return startup_failure_status;
  }
  if (!set_up_) return fail_to_start("the event loop ended before the application was ready");
  return status;
}

}  // namespace korvel::shell
