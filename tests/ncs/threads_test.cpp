#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/ncs/encoding/line_gate.h"
#include "platform/ncs/ncs_ext.h"
#include "platform/ncs/runtime/status.h"
#include "platform/ncs/runtime/worker_pool.h"
#include "tests/ncs/support.h"

namespace ncstest {
namespace {

constexpr int kThreads = 8;

struct Outcome {
    NCSError compressed = -1, whole = -1, scaled = -1;
    Image wholeView, scaledView;
};

// One thread's work: its own crop of the photo, compressed, then read whole and scaled.
void compressAndView(int n, const std::string& path, Outcome& out) {
    Image part = crop(tiledPhoto(), uint32_t(10 * n), uint32_t(50 * n), 1030, 150);
    out.compressed = compress(part, path, 8);
    out.whole = readWhole(path, out.wholeView);
    out.scaled = readView(path, {{0, 1, 2}, 10, 10, 1009, 139, 250, 33}, out.scaledView);
}

// Compressions and views on eight threads at once give what each gives alone, with
// either block coder.
class Threads : public ::testing::TestWithParam<bool> {};

TEST_P(Threads, EightAtOnceMatchOneAtATime) {
    CoderChoice coder(GetParam());
    TempDir dir;
    std::vector<Outcome> alone(kThreads), together(kThreads);
    for (int n = 0; n < kThreads; ++n)
        compressAndView(n, dir.file("alone" + std::to_string(n) + ".ecw"), alone[n]);
    std::vector<std::thread> threads;
    for (int n = 0; n < kThreads; ++n)
        threads.emplace_back(compressAndView, n, dir.file("together" + std::to_string(n) + ".ecw"),
                             std::ref(together[n]));
    for (std::thread& t : threads) t.join();
    for (int n = 0; n < kThreads; ++n) {
        ASSERT_EQ(together[n].compressed, NCS_SUCCESS) << n;
        ASSERT_EQ(together[n].whole, NCS_SUCCESS) << n;
        ASSERT_EQ(together[n].scaled, NCS_SUCCESS) << n;
        EXPECT_EQ(together[n].wholeView.pixels, alone[n].wholeView.pixels) << n;
        EXPECT_EQ(together[n].scaledView.pixels, alone[n].scaledView.pixels) << n;
        EXPECT_EQ(readFile(dir.file("together" + std::to_string(n) + ".ecw")),
                  readFile(dir.file("alone" + std::to_string(n) + ".ecw")))
            << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Coders, Threads, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return std::string(p.param ? "high_throughput" : "classic");
                         });

}  // namespace
}  // namespace ncstest

namespace ncstest {
namespace {

// Starts `allowed` threads, then fails as a system out of threads would.
ncs::ThreadStarter failingAfter(int allowed) {
    auto started = std::make_shared<int>(0);
    return [started, allowed](std::function<void()> body) {
        if ((*started)++ >= allowed)
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread(std::move(body));
    };
}

class RefusedThreads : public ::testing::TestWithParam<int> {};

// Workers that cannot be started leave the work to the threads there are, the
// caller's own at least; a failing task fails its group with its own status.
TEST_P(RefusedThreads, LeaveTheWorkToTheThreadsThereAre) {
    ncs::WorkerPool pool(4, failingAfter(GetParam()));
    EXPECT_EQ(pool.workers(), unsigned(GetParam()));
    std::vector<int> done(64, 0);
    ncs::TaskGroup group;
    for (int& slot : done) group.submit(pool, [&slot] { return (slot = 1), NCS_SUCCESS; });
    EXPECT_EQ(group.wait(), NCS_SUCCESS);
    EXPECT_EQ(std::count(done.begin(), done.end(), 1), 64);
    ncs::TaskGroup failing;
    failing.submit(pool, [] { return ncs::fail(NCS_ERR_CORRUPT, "tile 3 is damaged"); });
    EXPECT_EQ(failing.wait(), NCS_ERR_CORRUPT);
    EXPECT_STREQ(ncs::lastErrorDetail(), "tile 3 is damaged");
}

INSTANTIATE_TEST_SUITE_P(Starts, RefusedThreads, ::testing::Values(0, 1, 3),
                         [](const ::testing::TestParamInfo<int>& p) {
                             return std::to_string(p.param) + "Started";
                         });

}  // namespace
}  // namespace ncstest

namespace ncstest {
namespace {

// A cancelled group's queued tasks never run, and it returns only once its running
// task has ended (that task still writes what the caller then reuses); the group
// then takes new tasks as a new one would.
TEST(ThreadsCancel, DropsQueuedTasksAndWaitsForTheRunningOne) {
    ncs::WorkerPool pool(1);
    ASSERT_EQ(pool.workers(), 1u);
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false, release = false, ended = false;
    std::atomic<int> queuedRan{0};
    ncs::TaskGroup group;
    group.submit(pool, [&] {
        std::unique_lock<std::mutex> lock(mutex);
        started = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
        ended = true;
        return ncs::fail(NCS_ERR_CODEC, "not wanted");
    });
    for (int n = 0; n < 5; ++n) group.submit(pool, [&] { return ++queuedRan, NCS_SUCCESS; });
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return started; });
    }
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
        changed.notify_all();
    });
    group.cancel();
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_TRUE(ended);
    }
    releaser.join();
    EXPECT_EQ(queuedRan, 0);
    // Empty and without the dropped task's failure, it takes new tasks.
    group.submit(pool, [&] { return ++queuedRan, NCS_SUCCESS; });
    EXPECT_EQ(group.wait(), NCS_SUCCESS);
    EXPECT_EQ(queuedRan, 1);
}

}  // namespace
}  // namespace ncstest

namespace ncstest {
namespace {

// Coders that wait for a line of a row still coming in go on once that line is in,
// not before (whether they came before the lines did or with the line before theirs
// in), and give up when the lines stop coming.
TEST(ThreadsLineGate, WaitersGoOnOnceTheirLineIsInAndGiveUpWhenClosed) {
    ncs::LineGate gate;
    gate.reset();
    std::atomic<uint32_t> written{0};
    struct Waiter {
        uint32_t line;
        bool in = false;
        uint32_t seen = 0;  // lines written when it went on
    };
    Waiter early{9}, onTheEdge{14}, late{30};
    const auto wait = [&](Waiter& w) {
        w.in = gate.await(w.line);
        w.seen = written.load();
    };
    std::thread first(wait, std::ref(early)), last(wait, std::ref(late));
    std::thread edge;
    for (uint32_t count = 1; count <= 20; ++count) {
        written.store(count);
        gate.advance(count);
        if (count == 14) edge = std::thread(wait, std::ref(onTheEdge));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    first.join();
    edge.join();
    gate.close();
    last.join();
    for (const Waiter* w : {&early, &onTheEdge}) {
        EXPECT_TRUE(w->in) << w->line;
        EXPECT_GT(w->seen, w->line) << w->line;
    }
    EXPECT_FALSE(late.in);
    EXPECT_TRUE(gate.await(19));  // lines in stay in after the close
}

}  // namespace
}  // namespace ncstest
