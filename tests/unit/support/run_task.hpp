#pragma once

// Runs a task on the runtime and waits for its outcome, so a test can call
// command bodies and other coroutines as plain functions.

#include <exception>
#include <future>

#include "foundation/runtime.hpp"

namespace korvel::testing_support {

template <class T>
T run(Runtime& runtime, Task<T> task) {
  std::promise<T> done;
  auto future = done.get_future();
  runtime.spawn(std::move(task), [&done](std::exception_ptr error, T value) {
    if (error)
      done.set_exception(error);
    else
      done.set_value(std::move(value));
  });
  return future.get();
}

inline void run(Runtime& runtime, Task<void> task) {
  std::promise<void> done;
  auto future = done.get_future();
  runtime.spawn(std::move(task), [&done](std::exception_ptr error) {
    if (error)
      done.set_exception(error);
    else
      done.set_value();
  });
  future.get();
}

}  // namespace korvel::testing_support
