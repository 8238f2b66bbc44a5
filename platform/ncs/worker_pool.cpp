#include "platform/ncs/worker_pool.h"

#include <algorithm>

#include "platform/ncs/ncs_ext.h"
#include "platform/ncs/status.h"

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
    // Measured on a 5640-pixel photo, six tiles a row on 8 cores: two or three
    // threads a codec take about a tenth off a save or a whole view.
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
    pool.queue_.push_back({this, std::move(task)});
    ++pending_;
    pool.changed_.notify_one();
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
    --pending_;
}

NCSError TaskGroup::wait() {
    if (pool_ == nullptr) return status_;
    WorkerPool& pool = *pool_;
    std::unique_lock<std::mutex> lock(pool.mutex_);
    // The group's own tasks only: a task of a later group (the row after the next,
    // say) would keep the caller from what only it can do when this group is done,
    // handing out lines or reading the next row.
    while (pending_ > 0) {
        auto next = std::find_if(pool.queue_.begin(), pool.queue_.end(),
                                 [this](const WorkerPool::Task& t) { return t.group == this; });
        if (next != pool.queue_.end()) {
            WorkerPool::Task task = std::move(*next);
            pool.queue_.erase(next);
            pool.runTask(lock, std::move(task));
        } else {
            pool.changed_.wait(lock);
        }
    }
    pool_ = nullptr;
    if (status_ != NCS_SUCCESS) setLastErrorDetail(detail_);
    return status_;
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
        changed_.notify_all();
    }
    for (std::thread& t : threads_) t.join();
    // Groups still waiting (none do in our code) would find their tasks here.
    for (Task& task : queue_) task.group->finished(NCS_ERR_STATE, "the operation was abandoned");
}

// Runs one task without the lock; a failure of its group makes the rest skip.
void WorkerPool::runTask(std::unique_lock<std::mutex>& lock, Task task) {
    bool skip = task.group->failed();
    lock.unlock();
    NCSError status = NCS_SUCCESS;
    std::string detail;
    if (!skip) {
        clearLastError();
        try {
            status = task.run();
            if (status != NCS_SUCCESS) detail = lastErrorDetail();
        } catch (...) {
            status = NCS_ERR_NO_MEMORY;
        }
    }
    task.run = nullptr;  // what the task holds goes before the group hears of it
    lock.lock();
    task.group->finished(status, detail);
    changed_.notify_all();
}

void WorkerPool::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        Task task = std::move(queue_.front());
        queue_.pop_front();
        runTask(lock, std::move(task));
    }
}

}  // namespace ncs
