// The client's entry point. It reads no command line, environment variable or
// configuration file of its own: everything it is made of was fixed when it
// was built. Every failure to start ends the process with status 101 and one
// message on standard error; no dialog is shown and no window appears.

#include <dlfcn.h>
#include <fontconfig/fontconfig.h>
#include <gio/gio.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <expected>
#include <string>

#include "client/commands.hpp"
#include "foundation/app.hpp"
#include "shell/app_context.hpp"
#include "shell/application.hpp"
#include "shell/libsecret_store.hpp"
#include "shell/soup_ticket_exchange.hpp"
#include "whatsapp_browser/browser_pane.hpp"

namespace {

using korvel::shell::AppContext;
using korvel::shell::startup_failure_status;

// Runs when the event loop is ready, before any window exists. The pane
// comes first because its constructor can fail, and the managed state must be
// in place before the main window's page can call a command.
std::expected<void, std::string> setup(korvel::shell::Application& application, korvel::App& app) {
  auto exchange =
      korvel::shell::SoupTicketExchange::create(korvel::whatsapp_browser::ExchangeOptions::for_erp());
  if (!exchange) return std::unexpected(exchange.error());
  app.state.manage(korvel::whatsapp_browser::BrowserPane::create(std::move(*exchange), app.runtime));
  app.state.manage(korvel::shell::create_saved_logins());
  return application.create_main_window(app);
}

constexpr size_t context_stack_size = 8 * 1024 * 1024;

struct ContextJob {
  std::expected<AppContext, std::string> result = std::unexpected(std::string("not built"));
};

void* build_context(void* data) noexcept {
  auto& job = *static_cast<ContextJob*>(data);
  try {
    job.result = korvel::shell::build_app_context();
  } catch (const std::exception& error) {
    job.result = std::unexpected(std::string(error.what()));
  } catch (...) {
    job.result = std::unexpected(std::string("unknown error"));
  }
  return nullptr;
}

// The application context is built on a thread of its own with an 8 MiB
// stack, whatever stack the main thread was given, and waited for.
AppContext build_context_on_large_stack() {
  pthread_attr_t attributes;
  int error = pthread_attr_init(&attributes);
  if (error == 0) error = pthread_attr_setstacksize(&attributes, context_stack_size);
  pthread_t thread{};
  ContextJob job;
  if (error == 0) error = pthread_create(&thread, &attributes, build_context, &job);
  if (error != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(error));
    std::exit(startup_failure_status);
  }
  pthread_attr_destroy(&attributes);
  pthread_join(thread, nullptr);
  if (!job.result) {
    std::fprintf(stderr, "error while building the application context: %s\n", job.result.error().c_str());
    std::exit(startup_failure_status);
  }
  return std::move(*job.result);
}

// Two libraries on the way to the first load take milliseconds to read in,
// and a thread of its own reads them while the client registers and sets up:
// - GnuTLS, which GLib's TLS backend (glib-networking) loads when the pane's
//   ticket exchange asks for the backend in the setup step. Only the library
//   is loaded here, not the backend: GIO looks up all its default modules
//   under one lock, so a thread making the backend would hold up GTK's and
//   D-Bus's lookups of their own modules for as long (measured: the time
//   saved in the setup step came back in GTK's start-up). The backend then
//   finds its library in memory.
// - fontconfig's configuration and font caches, which the menu bar's labels
//   need when the window is first measured. Fontconfig keeps the first
//   configuration made, whichever thread makes it.
// The thread starts once GTK has opened the display, not before: loading a
// library holds the dynamic loader's lock, and GTK's own start-up loads many
// (measured: GTK's start-up took 9 ms longer with the thread beside it).
// Either may be missing or fail here; the step that needs it then reports it.
void preload_libraries() {
  GThread* thread = g_thread_try_new(
      "preload",
      +[](gpointer) noexcept -> gpointer {
        // Kept loaded: glib-networking's module links it in any case.
        (void)dlopen("libgnutls.so.30", RTLD_NOW | RTLD_LOCAL);
        (void)FcInit();
        return nullptr;
      },
      nullptr, nullptr);
  if (thread != nullptr) g_thread_unref(thread);
}

}  // namespace

int main() {
  // 1. The application builder with its defaults, the standard menu bar among them.
  korvel::shell::Application application;
  // 2. Every page call goes through the command table's permission rule and dispatcher.
  application.set_invoke_handler(korvel::invoke);
  // 3. The setup step.
  application.set_setup(setup);
  application.set_display_open(preload_libraries);
  // 4. The application context.
  AppContext context = build_context_on_large_stack();
  // 5. The application itself, and its event loop until the main window
  // closes or Quit is chosen.
  int status = application.run(context);

  // Command tasks and timers may still be running on the runtime's threads,
  // and the client cleans nothing up at exit: the process ends here, without
  // running destructors under their feet.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}
