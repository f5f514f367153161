// Benchmarks of the command layer and the log.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include <tolvi/bible.hpp>

#include "lib/all_commands.hpp"
#include "lib/dispatcher.hpp"
#include "lib/log.hpp"

namespace {

using namespace kelvara;

// Times page calls sent through a real command table and dispatcher, and log writes from one
// thread and from eight. For a page call, JSON text is parsed, dispatched, and the answer's text
// left in a string the benchmark owns. Work posted to the host runs at once on the posting thread,
// so no loop has to be pumped. The log benchmark points the log at a temporary folder for its
// duration.
class NullHost : public HostServices {
public:
    void post_to_main(std::function<void()> fn) override { fn(); }
    void emit(std::string_view, nlohmann::ordered_json) override {}
    StateRegistry states;
};

class NoLauncher : public DesktopLauncher {
public:
    Status open_uri(const std::string&) override { return ok_status(); }
    Status open_folder(const std::filesystem::path&) override { return ok_status(); }
};

// One page call as the host sees it: JSON text in, the answer's JSON text out.
void dispatch_text(Dispatcher& d, NullHost& host, const std::string& name, const std::string& args_text,
                   std::string& out) {
    // The parse and the answer's dump are both part of the measured time. The callback writes
    // through a reference, so the caller's string must still exist when the answer comes.
    CommandCall call{name, nlohmann::json::parse(args_text), "console",
                     [&out](Answer a) { out = a.ok ? a.value.dump() : a.error; }};
    d.dispatch_command(AppHandle{host, host.states}, call);
}

void BM_DispatchLookupJohn316(benchmark::State& state) {
    (void)tolvi::bible_library();  // built once, outside the timing
    CommandTable table;
    register_all_commands(table, CommandDeps{std::make_shared<NoLauncher>()});
    TaskRuntime runtime(TaskRuntime::Options{1, 4, std::chrono::milliseconds(1000)});
    Dispatcher d(table, runtime);
    NullHost host;
    const std::string args = R"({"input":"John 3:16"})";
    std::string out;
    for (auto _ : state) {
        dispatch_text(d, host, "lookup", args, out);
        benchmark::DoNotOptimize(out.data());
    }
    // Checked once after the loop, so the search is not timed; every iteration sends the same
    // input.
    if (out.find("\"label\":\"John 3:16\"") == std::string::npos) state.SkipWithError(("unexpected answer: " + out).c_str());
}
BENCHMARK(BM_DispatchLookupJohn316)->Unit(benchmark::kMicrosecond);

void BM_DispatchMediaFolders(benchmark::State& state) {
    CommandTable table;
    register_all_commands(table, CommandDeps{std::make_shared<NoLauncher>()});
    TaskRuntime runtime(TaskRuntime::Options{1, 4, std::chrono::milliseconds(1000)});
    Dispatcher d(table, runtime);
    NullHost host;
    std::string out;
    for (auto _ : state) {
        dispatch_text(d, host, "media_folders", "{}", out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_DispatchMediaFolders)->Unit(benchmark::kMicrosecond);

std::filesystem::path g_log_dir;

void BM_WriteLog(benchmark::State& state) {
    // Each thread runs this function, but the library holds them all at the loop's start and end.
    // Thread 0 can therefore set the path before any write and remove the folder after the last
    // one.
    if (state.thread_index() == 0) {
        g_log_dir = std::filesystem::temp_directory_path() / ("kvr-bench-log-" + std::to_string(::getpid()));
        std::filesystem::create_directories(g_log_dir);
        log_testing::set_log_path(g_log_dir / "kelvara.log");
    }
    const std::string message = "transcript segment 1234 took 87 ms\n  second line of the entry";
    for (auto _ : state) write_log(LogLevel::Info, message);
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        log_testing::set_log_path(std::nullopt);
        std::error_code ec;
        std::filesystem::remove_all(g_log_dir, ec);
    }
}
BENCHMARK(BM_WriteLog)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

// Defines main for the whole binary; a second one in another benchmark source would fail to link.
BENCHMARK_MAIN();
