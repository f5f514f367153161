/*
 * Drives the task runtime, its thread set and its thread starter with real threads, and judges
 * them by counts, order and log text. Jobs are held at a promise used as a gate, so a test can
 * look at the runtime while they are stuck and then release them all at once. What a job sees goes
 * into atomics or containers under a mutex, and the test thread polls these or waits for a joining
 * call before it compares. Jobs refer to locals of the test, so each test waits for them before
 * those locals end.
 */
#include "lib/task_runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>
#include <sstream>

#include "lib/log.hpp"
#include "shell_temp_dir.hpp"

namespace kelvara {
namespace {

using namespace std::chrono_literals;

// Checks the condition before the clock, so one that already holds returns true at once, and one
// that turns true during the last sleep still counts unless the limit has passed.
bool wait_for(const std::function<bool()>& cond, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Jobs that hold their thread: the pool grows up to its cap (threads started
// by spawn_blocking itself), the queued rest still run on those threads once
// the held ones let go, and the idle threads end.
TEST(TaskRuntime, BlockingPoolGrowsUpToItsCapAndShrinksWhenIdle) {
    struct Case {
        const char* name;
        std::size_t cap;
        int jobs;
        std::size_t threads;
    };
    // Ten jobs under a cap of 64 get ten threads; five jobs under a cap of 2 get two, and three
    // stay queued until the gate opens.
    for (const Case& k : {Case{"below the cap", 64, 10, 10}, Case{"at the cap", 2, 5, 2}}) {
        SCOPED_TRACE(k.name);
        TaskRuntime rt(TaskRuntime::Options{1, k.cap, 50ms});
        std::promise<void> gate;
        std::shared_future<void> open = gate.get_future().share();
        std::atomic<int> running{0};
        std::atomic<int> done{0};
        std::mutex m;
        std::set<std::thread::id> threads;
        for (int i = 0; i < k.jobs; ++i) {
            // The shared future is captured by copy, so each job waits on its own handle; the rest
            // is captured by reference.
            rt.spawn_blocking("held", [&, open] {
                running.fetch_add(1);
                open.wait();
                {
                    std::lock_guard<std::mutex> lock(m);
                    threads.insert(std::this_thread::get_id());
                }
                done.fetch_add(1);
            });
        }
        // Exact without polling: the gate is still shut, so no thread can have finished a job and
        // gone idle.
        EXPECT_EQ(rt.blocking_threads(), k.threads);
        // With the gate shut a queued job cannot start, so the count stops at the number of
        // threads: 2 of the 5 jobs in the second case.
        EXPECT_TRUE(wait_for([&] { return running.load() == static_cast<int>(k.threads); }));
        gate.set_value();
        EXPECT_TRUE(wait_for([&] { return done.load() == k.jobs; }));
        {
            std::lock_guard<std::mutex> lock(m);
            EXPECT_EQ(threads.size(), k.threads) << "every job ran on one of the pool's threads";
        }
        // Polled, because a thread leaves only after it has been idle for a while, not when its
        // last job ends.
        EXPECT_TRUE(wait_for([&] { return rt.blocking_threads() == 0; }));
    }
}

TEST(TaskRuntime, OrderedJobsRunOneAtATimeInQueueOrderAndTheEndRunsWhatIsQueued) {
    TaskRuntime rt(TaskRuntime::Options{2, 8, std::chrono::milliseconds(100)});
    std::mutex m;
    std::vector<int> ran;
    std::set<std::thread::id> threads;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    for (int i = 0; i < 200; ++i) {
        rt.spawn_ordered("job", [&, i] {
            // fetch_add returns the count before the increment, so anything but 0 means another
            // job was still inside.
            if (inside.fetch_add(1) != 0) overlapped = true;
            // Jobs 0, 50, 100 and 150 linger, which gives a later job time to overlap or overtake
            // if the queue allowed it.
            if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            {
                std::lock_guard lock(m);
                ran.push_back(i);
                threads.insert(std::this_thread::get_id());
            }
            inside.fetch_sub(1);
        });
    }
    rt.finish_ordered();  // returns only once the queue is empty
    std::vector<int> want(200);
    for (int i = 0; i < 200; ++i) want[i] = i;
    EXPECT_EQ(ran, want);
    EXPECT_FALSE(overlapped.load());
    EXPECT_EQ(threads.size(), 1u);
    // The jobs ran on a thread of the runtime; finish_ordered waits for them and does not run them
    // on its caller.
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
    // After the end a job is dropped (its captures released), never run.
    auto held = std::make_shared<int>(0);
    rt.spawn_ordered("late", [held, &ran] { ran.push_back(-1); });
    // A job kept in some queue would still hold its copy and make this 2.
    EXPECT_EQ(held.use_count(), 1);
    EXPECT_EQ(ran.size(), 200u);
}

TEST(ThreadSet, JoinAllWaitsForEveryThreadAndReportsOneThatRunsOn) {
    ThreadSet set;
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    std::atomic<int> done{0};
    for (int i = 0; i < 4; ++i) set.start([&] { done.fetch_add(1); });
    set.start([open, &done] {
        open.wait();
        done.fetch_add(1);
    });
    // The four quick threads end on their own time (slow on a loaded
    // machine); only then is the held one the one left.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (set.running() > 1 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    // The held thread outlasts the 50 ms, so the join gives up; the set still tracks it, and the
    // second join_all below can finish the work.
    EXPECT_FALSE(set.join_all(std::chrono::milliseconds(50)));
    EXPECT_EQ(set.running(), 1u);
    gate.set_value();
    EXPECT_TRUE(set.join_all(std::chrono::seconds(10)));
    EXPECT_EQ(done.load(), 5);
    EXPECT_EQ(set.running(), 0u);
}

TEST(TaskRuntime, RunBlockingReturnsTheResultOrTheEscape) {
    TaskRuntime rt(TaskRuntime::Options{2, 8, 50ms});
    std::promise<Result<int>> from_worker;
    // The first call blocks inside a task of the runtime, the second one further down blocks the
    // test's own thread; both must get their result back.
    rt.spawn("caller", [&] {
        from_worker.set_value(rt.run_blocking<int>("fetch", []() -> Result<int> { return 7; }));
    });
    auto r = from_worker.get_future().get();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), 7);

    // An exception does not cross to the caller: it becomes an error made of the job's name, "
    // failed: " and the exception's text.
    auto bad = rt.run_blocking<int>("fetch", []() -> Result<int> { throw std::runtime_error("reset by peer"); });
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "fetch failed: reset by peer");
}

TEST(TaskRuntime, EscapesFromTasksAndThreadsAreLoggedAndReported) {
    testing::TempDir tmp;
    log_testing::set_log_path(tmp.path() / "kelvara.log");
    {
        TaskRuntime rt(TaskRuntime::Options{1, 4, 50ms});
        rt.spawn("worker job", [] { throw std::runtime_error("w"); });
        std::atomic<bool> after{false};
        rt.spawn("next", [&] { after = true; });  // the worker survived the escape
        EXPECT_TRUE(wait_for([&] { return after.load(); }));
    }
    std::promise<std::string> reported;
    // The callback gets the bare exception text; the thread's name is added only in the log entry,
    // in parentheses.
    std::thread t = start_thread("download", [] { throw std::runtime_error("disk full"); },
                                 [&](const std::string& what) { reported.set_value(what); });
    t.join();
    EXPECT_EQ(reported.get_future().get(), "disk full");
    log_testing::set_log_path(std::nullopt);

    std::ifstream in(tmp.path() / "kelvara.log");
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    EXPECT_NE(text.find(" PANIC panicked at "), std::string::npos) << text;
    // The newlines and the four spaces pin a whole continuation line of the entry, not just a
    // piece of it.
    EXPECT_NE(text.find("\n    w (task worker job)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n    disk full (thread download)\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace kelvara
