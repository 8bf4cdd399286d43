#include "foundation/runtime.hpp"

#include <algorithm>
#include <asio/this_coro.hpp>
#include <thread>

namespace korvel {

namespace {
unsigned task_thread_count(unsigned requested) {
  if (requested != 0) return requested;
  return std::max(2u, std::thread::hardware_concurrency());
}
}  // namespace

Runtime::Runtime(unsigned task_threads, unsigned blocking_threads)
    : tasks_(task_thread_count(task_threads)), blocking_(std::max(1u, blocking_threads)) {}

Runtime::~Runtime() {
  tasks_.stop();
  blocking_.stop();
  tasks_.join();
  blocking_.join();
}

Task<void> Runtime::sleep_until(std::chrono::steady_clock::time_point deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace korvel
