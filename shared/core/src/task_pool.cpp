#include "vq/core/task_pool.h"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <exception>

#include "vq/base/diag.h"

namespace vq {

struct TaskPool::Impl {
  Impl(std::string n, size_t threads) : name(std::move(n)), pool(threads) {}
  std::string name;
  asio::thread_pool pool;
};

TaskPool::TaskPool(std::string name, size_t n_threads)
    : impl_(std::make_unique<Impl>(std::move(name), n_threads == 0 ? 1 : n_threads)) {}

TaskPool::~TaskPool() { join(); }

void TaskPool::post(std::function<void()> task) {
  asio::post(impl_->pool, [task = std::move(task), name = impl_->name] {
    try {
      task();
    } catch (const std::exception& e) {
      diag::log("tasks", "{}: task failed: {}", name, e.what());
    } catch (...) {
      diag::log("tasks", "{}: task failed", name);
    }
  });
}

void TaskPool::join() { impl_->pool.join(); }

}  // namespace vq
