#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace sdf::infrastructure {

// A fixed set of worker threads that run submitted tasks in submission order
// (first come, first started). Each task's result or exception arrives through
// its future, so a caller that waits on the futures in submission order gets
// results in that order whatever order the tasks finish in. The destructor
// runs every task already submitted, then joins the threads.
class WorkerPool {
 public:
  // `threads` workers; 0 means one per core (at least one).
  explicit WorkerPool(std::size_t threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  std::size_t size() const { return workers_.size(); }

  template <typename Task>
  std::future<std::invoke_result_t<Task&>> submit(Task task) {
    using Result = std::invoke_result_t<Task&>;
    auto packaged = std::make_shared<std::packaged_task<Result()>>(std::move(task));
    std::future<Result> result = packaged->get_future();
    enqueue([packaged] { (*packaged)(); });
    return result;
  }

  // The number of cores the system reports, at least one.
  static std::size_t core_count();

 private:
  void enqueue(std::function<void()> job);
  void work();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace sdf::infrastructure
