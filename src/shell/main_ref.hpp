#pragma once

// A reference to a GTK or WebKit object that a worker may carry but that is
// only ever given back on the main thread: the last unref of such an object
// can finalize it, and that must never happen off the main thread.

#include <glib-object.h>

#include <utility>

#include "shell/main_executor.hpp"

namespace korvel::shell {

template <class T, void (*Unref)(T*)>
class MainRefOf {
 public:
  MainRefOf() = default;
  // Takes over a reference the caller owns.
  MainRefOf(MainExecutor& main, T* owned) : main_(&main), object_(owned) {}
  MainRefOf(const MainRefOf&) = delete;
  MainRefOf& operator=(const MainRefOf&) = delete;
  MainRefOf(MainRefOf&& other) noexcept
      : main_(other.main_), object_(std::exchange(other.object_, nullptr)) {}
  MainRefOf& operator=(MainRefOf&& other) noexcept {
    if (this != &other) {
      reset();
      main_ = other.main_;
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  ~MainRefOf() { reset(); }

  // Main thread.
  [[nodiscard]] T* get() const noexcept { return object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }

  void reset() noexcept {
    T* object = std::exchange(object_, nullptr);
    if (object == nullptr) return;
    if (main_->on_main_thread()) {
      Unref(object);
      return;
    }
    try {
      // When the event loop has ended the process is ending too; the
      // reference is then left to it.
      main_->post([object] { Unref(object); });
    } catch (...) {
    }
  }

 private:
  MainExecutor* main_ = nullptr;
  T* object_ = nullptr;
};

template <class T>
inline void unref_object(T* object) {
  g_object_unref(object);
}

template <class T>
using MainRef = MainRefOf<T, unref_object<T>>;

}  // namespace korvel::shell
