// Threads for one operation (a save, a view): a few workers and a queue of tasks
// in groups. The caller's own thread runs its group's tasks while it waits for the
// group, so work gets done on the threads there are, down to the caller's alone
// when no worker could be started.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "codec/ncs.h"

namespace ncs {

// The cores this process may run on (its affinity mask), at least 1.
unsigned usableCores();

// Threads for each tile's own codec when tilesInFlight tiles share the cores: a few
// when there are too few tiles to keep every core busy to the end, else none.
unsigned codecThreads(uint64_t tilesInFlight, unsigned cores);

class WorkerPool;

// Tasks submitted together and waited for together; the first failure, with the
// detail its thread gave, is the group's.
class TaskGroup {
   public:
    TaskGroup() = default;
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;
    ~TaskGroup();

    void submit(WorkerPool& pool, std::function<NCSError()> task);
    // Runs the group's queued tasks here and waits for the rest; then the group's
    // status, its detail set on the calling thread.
    NCSError wait();

   private:
    friend class WorkerPool;
    void finished(NCSError status, const std::string& detail);
    bool failed();

    WorkerPool* pool_ = nullptr;
    size_t pending_ = 0;  // guarded by the pool's mutex
    NCSError status_ = NCS_SUCCESS;
    std::string detail_;
};

// Starts a thread; replaced in tests to make starting fail.
using ThreadStarter = std::function<std::thread(std::function<void()>)>;
std::thread startThread(std::function<void()> body);

class WorkerPool {
   public:
    // Up to `workers` threads; fewer when the system refuses more.
    explicit WorkerPool(unsigned workers, const ThreadStarter& start = startThread);
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    // Waits for what is running, drops what is queued, joins every worker.
    ~WorkerPool();

    unsigned workers() const { return unsigned(threads_.size()); }

   private:
    friend class TaskGroup;
    struct Task {
        TaskGroup* group;
        std::function<NCSError()> run;
    };
    void work();
    void runTask(std::unique_lock<std::mutex>& lock, Task task);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Task> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace ncs
