#include "platform/ncs/runtime/worker_pool.h"

#include <algorithm>

#include "platform/ncs/ncs_ext.h"
#include "platform/ncs/runtime/status.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#endif

namespace ncs {
namespace {

// Our limit on threads of one operation, whatever the machine.
constexpr unsigned kMaxThreads = 64;
// Our limit on a tile codec's own threads: beyond it they wait on each other.
constexpr unsigned kMaxCodecThreads = 4;

}  // namespace

unsigned usableCores() {
#ifdef _WIN32
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) return 1;
    unsigned count = 0;
    for (; process != 0; process &= process - 1) ++count;
#else
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    auto count = static_cast<unsigned>(CPU_COUNT(&set));
#endif
    return std::clamp(count, 1u, kMaxThreads);
}

unsigned codecThreads(uint64_t tilesInFlight, unsigned cores) {
    // Fewer tiles than twice the cores leave cores idle at a row's end: a codec's own
    // threads fill them, as many as share the cores between the tiles.
    if (tilesInFlight == 0 || tilesInFlight >= 2 * uint64_t{cores}) return 1;
    uint64_t each = (2 * uint64_t{cores} + tilesInFlight - 1) / tilesInFlight;
    return static_cast<unsigned>(std::min<uint64_t>(each, std::min(cores, kMaxCodecThreads)));
}

std::thread startThread(std::function<void()> body) { return std::thread(std::move(body)); }

TaskGroup::~TaskGroup() {
    if (pool_ != nullptr) wait();
}

void TaskGroup::submit(WorkerPool& pool, std::function<NCSError()> task) {
    std::lock_guard<std::mutex> lock(pool.mutex_);
    pool_ = &pool;
    queued_.push_back(std::move(task));
    ++pending_;
    if (!listed_) {
        place_ = pool.groups_.insert(pool.groups_.end(), this);
        listed_ = true;
    }
    pool.workToDo_.notify_one();
    // A thread already waiting for this group takes the task as well.
    done_.notify_one();
}

bool TaskGroup::failed() { return status_ != NCS_SUCCESS; }

// Called with the pool's mutex held.
void TaskGroup::finished(NCSError status, const std::string& detail) {
    if (status != NCS_SUCCESS && status_ == NCS_SUCCESS) {
        status_ = status;
        try {
            detail_ = detail;
        } catch (...) {
            detail_.clear();
        }
    }
    if (--pending_ == 0) done_.notify_all();
}

NCSError TaskGroup::wait() {
    if (pool_ == nullptr) return status_;
    WorkerPool& pool = *pool_;
    std::unique_lock<std::mutex> lock(pool.mutex_);
    // The group's own tasks only: a task of a later group (the row after the next,
    // say) would keep the caller from what only it can do when this group is done,
    // handing out lines or reading the next row.
    while (pending_ > 0) {
        if (!queued_.empty())
            pool.runTask(lock, *this, pool.take(*this));
        else
            done_.wait(lock);
    }
    pool_ = nullptr;
    if (status_ != NCS_SUCCESS) setLastError(status_, detail_);
    return status_;
}

void TaskGroup::cancel() {
    if (pool_ == nullptr) return;
    WorkerPool& pool = *pool_;
    std::unique_lock<std::mutex> lock(pool.mutex_);
    pending_ -= queued_.size();
    queued_.clear();
    if (listed_) {
        pool.groups_.erase(place_);
        listed_ = false;
    }
    done_.wait(lock, [this] { return pending_ == 0; });
    pool_ = nullptr;
    status_ = NCS_SUCCESS;
    detail_.clear();
}

WorkerPool::WorkerPool(unsigned workers, const ThreadStarter& start) {
    try {
        threads_.reserve(workers);
        for (unsigned w = 0; w < workers; ++w) threads_.push_back(start([this] { work(); }));
    } catch (...) {
        // Fewer workers than asked for: the caller's thread makes up for them.
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        workToDo_.notify_all();
    }
    for (std::thread& t : threads_) t.join();
    // Groups still waiting (none do in our code) would find their tasks here.
    std::lock_guard<std::mutex> lock(mutex_);
    while (!groups_.empty()) {
        TaskGroup& group = *groups_.front();
        take(group);
        group.finished(NCS_ERR_STATE, "the operation was abandoned");
    }
}

std::function<NCSError()> WorkerPool::take(TaskGroup& group) {
    std::function<NCSError()> task = std::move(group.queued_.front());
    group.queued_.pop_front();
    if (group.queued_.empty()) {
        groups_.erase(group.place_);
        group.listed_ = false;
    }
    return task;
}

// Runs one task without the lock; a failure of its group makes the rest skip.
void WorkerPool::runTask(std::unique_lock<std::mutex>& lock, TaskGroup& group,
                         std::function<NCSError()> task) {
    bool skip = group.failed();
    lock.unlock();
    NCSError status = NCS_SUCCESS;
    std::string detail;
    if (!skip) {
        // The task's own detail, told apart from what the thread said before: a caller
        // that runs its group's tasks keeps its reason.
        KeptErrorDetail kept;
        clearLastError();
        try {
            status = task();
            if (status != NCS_SUCCESS) detail = lastErrorDetail();
        } catch (...) {
            status = NCS_ERR_NO_MEMORY;
            detail = "a task of the codec found no memory or no thread";
        }
    }
    task = nullptr;  // what the task holds goes before the group hears of it
    lock.lock();
    group.finished(status, detail);
}

void WorkerPool::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        workToDo_.wait(lock, [this] { return stopping_ || !groups_.empty(); });
        if (stopping_) return;
        TaskGroup& group = *groups_.front();
        runTask(lock, group, take(group));
    }
}

}  // namespace ncs
