#pragma once

// Runs a task on the runtime, so a test can call command bodies and other
// coroutines as plain functions: `start` hands back a future of the task's
// outcome, `run` waits for it. An exception that ends the task is rethrown
// by the future.

#include <exception>
#include <future>
#include <memory>
#include <type_traits>

#include "foundation/runtime.hpp"

namespace korvel::testing_support {

template <class T>
std::future<T> start(Runtime& runtime, Task<T> task) {
  auto done = std::make_shared<std::promise<T>>();
  auto future = done->get_future();
  if constexpr (std::is_void_v<T>) {
    runtime.spawn(std::move(task), [done](std::exception_ptr error) {
      if (error)
        done->set_exception(error);
      else
        done->set_value();
    });
  } else {
    runtime.spawn(std::move(task), [done](std::exception_ptr error, T value) {
      if (error)
        done->set_exception(error);
      else
        done->set_value(std::move(value));
    });
  }
  return future;
}

template <class T>
T run(Runtime& runtime, Task<T> task) {
  return start(runtime, std::move(task)).get();
}

}  // namespace korvel::testing_support
