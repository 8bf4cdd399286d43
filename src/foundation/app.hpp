#pragma once

// The running application as the core sees it: the shell, the runtime and
// the managed state that the setup step registered.

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

#include "foundation/platform.hpp"
#include "foundation/runtime.hpp"

namespace korvel {

// Managed state: one object per type, registered during the setup step and
// alive until the process ends.
class ManagedState {
 public:
  template <class T>
  void manage(std::shared_ptr<T> object) {
    std::lock_guard lock(mutex_);
    objects_[std::type_index(typeid(T))] = std::move(object);
  }

  // The registered object of type T, or null when none was registered.
  template <class T>
  [[nodiscard]] std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(std::type_index(typeid(T)));
    if (it == objects_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::type_index, std::any> objects_;
};

struct App {
  Shell& shell;
  Runtime& runtime;
  Launcher& launcher;
  ManagedState state;
};

// How a coroutine takes the App it keeps across its suspensions: by value,
// as a handle on the one App the client makes and never takes down, which
// outlives every task. An App& parameter would leave the reader to find out
// whether the caller's argument lives as long as the task.
using AppRef = std::reference_wrapper<App>;

}  // namespace korvel
