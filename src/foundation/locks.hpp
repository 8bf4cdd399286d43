#pragma once

// Locks of the managed state. A lock whose holder ended abnormally (an
// exception left the critical section) stays unusable for the rest of the
// process: the data it guards may be half-changed, so every later caller is
// told so instead of working on it.

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "foundation/runtime.hpp"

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

class OperationLock;

// The hold on an OperationLock. It may travel with its task from thread to
// thread; releasing it on another thread than the one that took it is fine.
class [[nodiscard]] OperationGuard {
 public:
  OperationGuard(OperationGuard&& other) noexcept
      : owner_(std::exchange(other.owner_, nullptr)), exceptions_(other.exceptions_) {}
  OperationGuard(const OperationGuard&) = delete;
  OperationGuard& operator=(const OperationGuard&) = delete;
  OperationGuard& operator=(OperationGuard&&) = delete;
  ~OperationGuard() { unlock(); }

  // Releases the lock early. Unwinding past a held guard marks the lock
  // unusable; exceptions in flight are counted on the thread that took the
  // lock and on the one that releases it.
  void unlock() noexcept;

 private:
  friend class OperationLock;
  explicit OperationGuard(OperationLock* owner) : owner_(owner), exceptions_(std::uncaught_exceptions()) {}
  OperationLock* owner_;
  int exceptions_;
};

// A lock guarding no data that a task may hold across `co_await`: while it is
// held the holder may wait for the main thread or a timer, and the lock is
// released wherever the task resumes. Unlike std::mutex it belongs to no
// thread. Waiting tasks and threads get the lock in the order they asked for
// it; a task resumes through its own executor, never inside the releasing
// call. Like PoisonMutex, a holder that ends abnormally leaves the lock
// unusable for good, and everyone waiting is told so.
class OperationLock {
 public:
  OperationLock() = default;
  OperationLock(const OperationLock&) = delete;
  OperationLock& operator=(const OperationLock&) = delete;

  // Suspends the calling task until the lock is its own.
  [[nodiscard]] Task<std::expected<OperationGuard, LockUnusable>> acquire() {
    bool granted = false;
    if (!try_take(granted)) {
      co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
          [this, granted_slot = &granted](auto handler) {
            enqueue([granted_slot, handler = std::move(handler)](bool granted) mutable {
              *granted_slot = granted;
              auto executor = asio::get_associated_executor(handler);
              asio::post(executor, std::move(handler));
            });
          },
          asio::use_awaitable);
    }
    if (!granted) co_return std::unexpected(LockUnusable{});
    co_return OperationGuard(this);
  }

  // Blocks the calling thread until the lock is its own. For synchronous
  // callers only: a task thread that blocks here is lost to the runtime
  // while a holder that awaits may need one to go on.
  [[nodiscard]] std::expected<OperationGuard, LockUnusable> lock() {
    std::unique_lock state(mutex_);
    if (poisoned_) return std::unexpected(LockUnusable{});
    if (!held_) {
      held_ = true;
      return OperationGuard(this);
    }
    std::condition_variable woken;
    std::optional<bool> answer;
    // The waker sets the answer under mutex_ and notifies before letting it
    // go, so this frame outlives every use the waker makes of it.
    waiters_.push_back([&](bool granted) {
      std::lock_guard lock(mutex_);
      answer = granted;
      woken.notify_one();
    });
    woken.wait(state, [&] { return answer.has_value(); });
    if (!*answer) return std::unexpected(LockUnusable{});
    return OperationGuard(this);
  }

  [[nodiscard]] bool unusable() const {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

  // How many are waiting for the lock now.
  [[nodiscard]] std::size_t waiting() const {
    std::lock_guard lock(mutex_);
    return waiters_.size();
  }

 private:
  friend class OperationGuard;
  // Called exactly once with true (the lock is now the waiter's) or false
  // (the lock became unusable).
  using Waker = std::move_only_function<void(bool granted)>;

  // True when the caller need not wait: `granted` then says whether the lock
  // is its own (false: the lock is unusable).
  bool try_take(bool& granted) {
    std::lock_guard lock(mutex_);
    if (poisoned_) {
      granted = false;
      return true;
    }
    if (held_) return false;
    held_ = true;
    granted = true;
    return true;
  }

  // Queues `wake`, or wakes it at once when the lock came free or became
  // unusable since the caller last looked.
  void enqueue(Waker wake) {
    std::unique_lock lock(mutex_);
    if (!poisoned_ && held_) {
      waiters_.push_back(std::move(wake));
      return;
    }
    const bool granted = !poisoned_;
    if (granted) held_ = true;
    lock.unlock();
    wake(granted);
  }

  void release(bool poison) noexcept {
    std::deque<Waker> refused;
    Waker next;
    {
      std::lock_guard lock(mutex_);
      if (poison) poisoned_ = true;
      if (poisoned_) {
        refused.swap(waiters_);
        held_ = false;
      } else if (!waiters_.empty()) {
        // Handed straight to the first waiter: nobody can slip in between.
        next = std::move(waiters_.front());
        waiters_.pop_front();
      } else {
        held_ = false;
      }
    }
    try {
      if (next) next(true);
      for (Waker& wake : refused) wake(false);
    } catch (...) {
      // Posting to an executor does not fail short of running out of memory;
      // a waiter that cannot be told then waits for good.
    }
  }

  mutable std::mutex mutex_;
  bool held_ = false;      // under mutex_
  bool poisoned_ = false;  // under mutex_
  std::deque<Waker> waiters_;
};

inline void OperationGuard::unlock() noexcept {
  if (owner_ == nullptr) return;
  std::exchange(owner_, nullptr)->release(std::uncaught_exceptions() > exceptions_);
}

}  // namespace korvel
