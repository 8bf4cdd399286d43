#include "shell/main_executor.hpp"

#include <glib.h>

#include <memory>

namespace korvel::shell {

namespace {

gboolean run_work(gpointer data) noexcept {
  auto* work = static_cast<std::function<void()>*>(data);
  try {
    (*work)();
  } catch (...) {
    // Work on the main thread answers its own failures; one that throws
    // anyway must not unwind into GLib.
  }
  return G_SOURCE_REMOVE;
}

void free_work(gpointer data) noexcept {
  try {
    delete static_cast<std::function<void()>*>(data);
  } catch (...) {
  }
}

}  // namespace

MainExecutor::MainExecutor() : main_thread_(std::this_thread::get_id()) {}

bool MainExecutor::post(std::function<void()> work) {
  if (!running_.load() || !work) return false;
  auto owned = std::make_unique<std::function<void()>>(std::move(work));
  g_idle_add_full(G_PRIORITY_DEFAULT, run_work, owned.release(), free_work);
  return true;
}

}  // namespace korvel::shell
