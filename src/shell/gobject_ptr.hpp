#pragma once

// Owning pointers for GLib and GObject values, so every reference taken is
// given back exactly once, whichever way a function leaves.

#include <glib-object.h>

#include <memory>
#include <utility>

namespace korvel::shell {

// A strong reference to a GObject. `adopt` takes over a reference the caller
// already owns (a constructor's result, a "transfer full" getter); `retain`
// adds one of its own (a "transfer none" getter, a signal argument). A
// floating reference is sunk on retain, so widgets are owned like any object.
template <class T>
class Ref {
 public:
  Ref() = default;
  static Ref adopt(T* object) { return Ref(object); }
  static Ref retain(T* object) {
    if (object != nullptr) g_object_ref_sink(object);
    return Ref(object);
  }
  Ref(const Ref& other) : object_(other.object_) {
    if (object_ != nullptr) g_object_ref(object_);
  }
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~Ref() {
    if (object_ != nullptr) g_object_unref(object_);
  }

  [[nodiscard]] T* get() const noexcept { return object_; }
  T* operator->() const noexcept { return object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }
  // Hands the reference to the caller.
  [[nodiscard]] T* release() noexcept { return std::exchange(object_, nullptr); }

 private:
  explicit Ref(T* object) : object_(object) {}
  T* object_ = nullptr;
};

// A weak reference to a GObject: it reads null once the object is finalized.
// It stays where it was made (GLib keeps its address), so it neither copies
// nor moves.
template <class T>
class WeakRef {
 public:
  explicit WeakRef(T* object) { g_weak_ref_init(&ref_, object); }
  WeakRef(const WeakRef&) = delete;
  WeakRef& operator=(const WeakRef&) = delete;
  ~WeakRef() { g_weak_ref_clear(&ref_); }

  // A strong reference, or an empty one when the object is gone.
  [[nodiscard]] Ref<T> get() { return Ref<T>::adopt(static_cast<T*>(g_weak_ref_get(&ref_))); }

 private:
  GWeakRef ref_;
};

struct GFreeDeleter {
  void operator()(void* p) const noexcept { g_free(p); }
};
struct GErrorDeleter {
  void operator()(GError* e) const noexcept { g_error_free(e); }
};

// A string that GLib allocated.
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

// A GError the caller owns; pass `.out()` where GLib wants a GError**.
class ErrorSlot {
 public:
  ErrorSlot() = default;
  ErrorSlot(const ErrorSlot&) = delete;
  ErrorSlot& operator=(const ErrorSlot&) = delete;
  ~ErrorSlot() { take(); }

  GError** out() noexcept {
    error_.reset();
    raw_ = nullptr;
    return &raw_;
  }
  // After the call: true when GLib reported an error.
  explicit operator bool() noexcept {
    take();
    return error_ != nullptr;
  }
  [[nodiscard]] const char* message() noexcept {
    take();
    return error_ != nullptr && error_->message != nullptr ? error_->message : "unknown error";
  }
  [[nodiscard]] GError* get() noexcept {
    take();
    return error_.get();
  }

 private:
  void take() noexcept {
    if (raw_ != nullptr) error_.reset(std::exchange(raw_, nullptr));
  }
  GError* raw_ = nullptr;
  std::unique_ptr<GError, GErrorDeleter> error_;
};

}  // namespace korvel::shell
