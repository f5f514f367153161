// How long each file command holds the main thread: the time from handing a
// page call to the dispatcher until the dispatcher gives the loop back (the
// console cannot draw or take input meanwhile), and the time until the
// answer reaches the main thread. Large inputs: a 5 MB library, a 3.9 MB
// Bible, a service bundle with 100 MB of media.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <tolvi/bible.hpp>

#include "lib/all_commands.hpp"
#include "lib/dispatcher.hpp"
#include "lib/launcher.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kelvara;
using Clock = std::chrono::steady_clock;

// The main thread of the bench: posted work waits here until it pumps.
class LoopHost : public HostServices {
public:
    void post_to_main(std::function<void()> fn) override {
        {
            std::lock_guard lock(m_);
            q_.push_back(std::move(fn));
        }
        cv_.notify_all();
    }
    void emit(std::string_view, nlohmann::ordered_json) override {}

    // Runs posted work until `done` holds.
    void pump_until(const std::function<bool()>& done) {
        while (!done()) {
            std::deque<std::function<void()>> batch;
            {
                std::unique_lock lock(m_);
                cv_.wait_for(lock, std::chrono::milliseconds(50), [this] { return !q_.empty(); });
                batch.swap(q_);
            }
            for (auto& fn : batch) fn();
        }
    }

    StateRegistry states;

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> q_;
};

class NoLauncher : public DesktopLauncher {
public:
    Status open_uri(const std::string&) override { return ok_status(); }
    Status open_folder(const fs::path&) override { return ok_status(); }
};

std::string library_document(std::size_t bytes) {
    std::string doc = R"({"version":1,"songs":[)";
    for (int i = 0; doc.size() < bytes; ++i) {
        if (i) doc += ',';
        doc += R"({"id":"s)" + std::to_string(i) + R"(","title":"Song )" + std::to_string(i) +
               R"(","sections":[{"tag":"v1","text":"Amazing grace, how sweet the sound\nThat saved a wretch like me\n)"
               R"(I once was lost, but now am found\nWas blind, but now I see, was blind but now I see"}],"order":[]})";
    }
    doc += R"(],"agendas":[],"currentAgendaId":null})";
    return doc;
}

void write_noise(const fs::path& p, std::size_t n) {
    std::ofstream out(p, std::ios::binary);
    std::string block(1 << 20, '\0');
    unsigned x = 12345;
    for (auto& c : block) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    for (std::size_t done = 0; done < n; done += block.size()) {
        out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), n - done)));
    }
}

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// One data folder for the whole run, set before any command reads the environment.
struct Fixture {
    fs::path root;
    fs::path data;
    std::string library;
    std::string bible;
    std::string manifest;

    Fixture() {
        std::string tmpl = (fs::temp_directory_path() / "kvr-stall-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
        root = tmpl;
        ::setenv("XDG_DATA_HOME", root.c_str(), 1);
        data = root / "com.kelvara.desktop";
        fs::create_directories(data / "backgrounds");
        fs::create_directories(data / "translations");
        write_noise(data / "backgrounds" / "bg.mp4", 100u * 1000 * 1000);
        library = library_document(5u * 1000 * 1000);
        bible = read_text(KVR_BENCH_BIBLE);
        manifest = R"({"format":"kelvara-service","version":1,"kind":"bundle","exportedAt":"2024-04-07T09:30:00.000Z",)"
                   R"("agenda":{"id":"a","name":"Sunday","items":[]},"songs":[],"theme":{"bgMedia":"backgrounds/bg.mp4"}})";
        tolvi::init_bible_library(data / "translations");
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

struct Runner {
    LoopHost host;
    CommandTable table;
    TaskRuntime runtime;
    Dispatcher dispatcher{table, runtime};
    Runner() { register_all_commands(table, CommandDeps{std::make_shared<NoLauncher>()}); }
};

// Calls `name` once per iteration; reports the stall and the answer time.
// Argument 0: the body run inside the handler on the main thread, as every
// one of these commands ran before the ordered run mode (decoding and body on
// the caller's thread); 1: the call handed to the dispatcher as the host does.
void run_command(benchmark::State& state, const std::string& name,
                 const std::function<nlohmann::json(int)>& args) {
    Fixture& f = fixture();
    (void)f;
    const bool on_main = state.range(0) == 0;
    state.SetLabel(on_main ? "on the main thread (before)" : "dispatched (now)");
    Runner r;
    std::vector<double> stalls, answers;
    int i = 0;
    for (auto _ : state) {
        nlohmann::json a = args(i++);
        bool answered = false;
        std::string error;
        auto respond = [&](Answer ans) {
            answered = true;
            if (!ans.ok) error = ans.error;
        };
        const auto t0 = Clock::now();
        if (on_main) {
            respond(r.dispatcher.run_inline(AppHandle{r.host, r.host.states}, name, CallArgs(std::move(a))));
        } else {
            CommandCall call{name, std::move(a), "console", respond};
            r.dispatcher.dispatch_command(AppHandle{r.host, r.host.states}, call);
        }
        const auto t1 = Clock::now();
        r.host.pump_until([&] { return answered; });
        const auto t2 = Clock::now();
        if (!error.empty()) state.SkipWithError((name + ": " + error).c_str());
        stalls.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        answers.push_back(std::chrono::duration<double, std::milli>(t2 - t0).count());
    }
    std::sort(stalls.begin(), stalls.end());
    std::sort(answers.begin(), answers.end());
    state.counters["stall_ms_median"] = stalls[stalls.size() / 2];
    state.counters["stall_ms_max"] = stalls.back();
    state.counters["answer_ms_median"] = answers[answers.size() / 2];
}

void BM_StallSaveLibrary5MB(benchmark::State& state) {
    run_command(state, "save_library", [](int) { return nlohmann::json{{"json", fixture().library}}; });
}
BENCHMARK(BM_StallSaveLibrary5MB)->Arg(0)->Arg(1)->Iterations(7)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_StallLoadLibrary5MB(benchmark::State& state) {
    run_command(state, "load_library", [](int) { return nlohmann::json::object(); });
}
BENCHMARK(BM_StallLoadLibrary5MB)->Arg(0)->Arg(1)->Iterations(7)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_StallImportTranslation(benchmark::State& state) {
    run_command(state, "import_translation", [](int) {
        static int n = 0;  // every import a new translation, across both runs
        std::string text = fixture().bible;
        const std::string id = R"("id":"bsb")";
        if (auto at = text.find(id); at != std::string::npos) {
            text.replace(at, id.size(), "\"id\":\"bench" + std::to_string(n++) + "\"");
        }
        return nlohmann::json{{"content", std::move(text)}, {"filename", "bench.json"}};
    });
}
BENCHMARK(BM_StallImportTranslation)->Arg(0)->Arg(1)->Iterations(7)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_StallExportService100MB(benchmark::State& state) {
    run_command(state, "export_service", [](int) {
        return nlohmann::json{{"path", (fixture().root / "s.kvrbundle").string()},
                              {"manifest", fixture().manifest},
                              {"media", nlohmann::json::array({"backgrounds/bg.mp4"})},
                              {"bundle", true}};
    });
}
BENCHMARK(BM_StallExportService100MB)->Arg(0)->Arg(1)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_StallImportService100MB(benchmark::State& state) {
    run_command(state, "import_service", [](int) {
        std::error_code ec;
        fs::remove(fixture().data / "backgrounds" / "bg.mp4", ec);  // as on the computer it travels to
        return nlohmann::json{{"path", (fixture().root / "s.kvrbundle").string()}};
    });
}
BENCHMARK(BM_StallImportService100MB)->Arg(0)->Arg(1)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
