// Threads for one operation (a save, a view): a few workers and a queue of tasks
// in groups. The caller's own thread runs its group's tasks while it waits for the
// group, so work gets done on the threads there are, down to the caller's alone
// when no worker could be started.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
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
// detail its thread gave, is the group's. Its queued tasks are its own, so that
// the thread waiting for it takes them in constant time and is woken by its own
// tasks only.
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
    // Drops the group's queued tasks and waits for those running, whose work is not
    // wanted: the group is then empty, ready for others.
    void cancel();

   private:
    friend class WorkerPool;
    void finished(NCSError status, const std::string& detail);
    bool failed();

    // All guarded by the pool's mutex.
    WorkerPool* pool_ = nullptr;
    size_t pending_ = 0;  // queued or running
    std::deque<std::function<NCSError()>> queued_;
    bool listed_ = false;  // in the pool's list of groups with queued tasks
    std::list<TaskGroup*>::iterator place_;
    std::condition_variable done_;  // the last pending task has finished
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
    // The next queued task of group, which must have one; called with the mutex held.
    std::function<NCSError()> take(TaskGroup& group);
    void work();
    void runTask(std::unique_lock<std::mutex>& lock, TaskGroup& group,
                 std::function<NCSError()> task);

    std::mutex mutex_;
    std::condition_variable workToDo_;  // for the workers: a task queued, or stopping
    // Groups with queued tasks, in the order their first was queued: workers take
    // from the front, so rows of tiles are decoded in the order they were started.
    std::list<TaskGroup*> groups_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace ncs
