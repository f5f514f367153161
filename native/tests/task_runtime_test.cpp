#include "lib/task_runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <sstream>

#include "lib/log.hpp"
#include "shell_temp_dir.hpp"

namespace kelvara {
namespace {

using namespace std::chrono_literals;

bool wait_for(const std::function<bool()>& cond, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(TaskRuntime, BlockingPoolGrowsWhileJobsHoldThreadsAndShrinksWhenIdle) {
    TaskRuntime rt(TaskRuntime::Options{1, 64, 50ms});
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    std::atomic<int> running{0};
    for (int i = 0; i < 10; ++i) {
        rt.spawn_blocking("held", [&, open] {
            running.fetch_add(1);
            open.wait();
        });
    }
    EXPECT_TRUE(wait_for([&] { return running.load() == 10; }));
    EXPECT_EQ(rt.blocking_threads(), 10u);
    gate.set_value();
    EXPECT_TRUE(wait_for([&] { return rt.blocking_threads() == 0; }));
}

TEST(TaskRuntime, BlockingPoolStopsGrowingAtItsCap) {
    TaskRuntime rt(TaskRuntime::Options{1, 2, 1000ms});
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    std::atomic<int> done{0};
    for (int i = 0; i < 5; ++i) {
        rt.spawn_blocking("capped", [&, open] {
            open.wait();
            done.fetch_add(1);
        });
    }
    EXPECT_TRUE(wait_for([&] { return rt.blocking_threads() == 2; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(rt.blocking_threads(), 2u);
    gate.set_value();
    EXPECT_TRUE(wait_for([&] { return done.load() == 5; }));  // the queued ones still run
}

TEST(TaskRuntime, RunBlockingReturnsTheResultOrTheEscape) {
    TaskRuntime rt(TaskRuntime::Options{2, 8, 50ms});
    std::promise<Result<int>> from_worker;
    rt.spawn("caller", [&] {
        from_worker.set_value(rt.run_blocking<int>("fetch", []() -> Result<int> { return 7; }));
    });
    auto r = from_worker.get_future().get();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), 7);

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
    EXPECT_NE(text.find("\n    w (task worker job)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n    disk full (thread download)\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace kelvara
