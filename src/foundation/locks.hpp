#pragma once

// Locks of the managed state. A lock whose holder ended abnormally (an
// exception left the critical section) stays unusable for the rest of the
// process: the data it guards may be half-changed, so every later caller is
// told so instead of working on it.

#include <atomic>
#include <exception>
#include <expected>
#include <mutex>
#include <utility>

namespace korvel {

struct LockUnusable {};

template <class T>
class PoisonMutex;

template <class T>
class [[nodiscard]] PoisonGuard {
 public:
  PoisonGuard(PoisonGuard&& other) noexcept
      : owner_(std::exchange(other.owner_, nullptr)), exceptions_(other.exceptions_) {}
  PoisonGuard(const PoisonGuard&) = delete;
  PoisonGuard& operator=(const PoisonGuard&) = delete;
  PoisonGuard& operator=(PoisonGuard&&) = delete;
  ~PoisonGuard() { unlock(); }

  T& operator*() const { return owner_->value_; }
  T* operator->() const { return &owner_->value_; }

  // Releases the lock early. Unwinding past a held guard marks the lock unusable.
  void unlock() noexcept {
    if (owner_ == nullptr) return;
    if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_.store(true);
    owner_->mutex_.unlock();
    owner_ = nullptr;
  }

 private:
  friend class PoisonMutex<T>;
  explicit PoisonGuard(PoisonMutex<T>* owner) : owner_(owner), exceptions_(std::uncaught_exceptions()) {}
  PoisonMutex<T>* owner_;
  int exceptions_;
};

struct NoData {};

template <class T = NoData>
class PoisonMutex {
 public:
  PoisonMutex() = default;
  explicit PoisonMutex(T value) : value_(std::move(value)) {}
  PoisonMutex(const PoisonMutex&) = delete;
  PoisonMutex& operator=(const PoisonMutex&) = delete;

  // Waits for the lock. An unusable lock is released again at once.
  [[nodiscard]] std::expected<PoisonGuard<T>, LockUnusable> lock() {
    mutex_.lock();
    if (poisoned_.load()) {
      mutex_.unlock();
      return std::unexpected(LockUnusable{});
    }
    return PoisonGuard<T>(this);
  }

  [[nodiscard]] bool unusable() const { return poisoned_.load(); }

 private:
  friend class PoisonGuard<T>;
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace korvel
