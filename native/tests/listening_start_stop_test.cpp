// Starting and stopping a listening run: the engine checks, the Whisper model
// cache, the generation counter, the session recording, and a run end to end
// from a spoken WAV through the real segmenter and whisper.cpp.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "audio_test_support.hpp"
#include "lib/audio/fake_audio_host.hpp"
#include "lib/listen-start-stop/start_stop.hpp"
#include "lib/log.hpp"
#include "deepgram_fake_server.hpp"
#include "nemotron_fake_recognizer.hpp"
#include "nemotron_test_models.hpp"
#include "lib/session/recorder.hpp"
#include "shell_temp_dir.hpp"
#include "shell_test_host.hpp"
#include "whisper_fake_decoder.hpp"
#include "whisper_test_model.hpp"

namespace kelvara::listen {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

const bool kNoBacktrace = [] { return ::setenv("GGML_NO_BACKTRACE", "1", 1) == 0; }();

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class Listening : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(models);
        fs::copy_file(testing::tiny_whisper_model(), models / "ggml-fixture.bin");
        fs::copy_file(testing::tiny_whisper_model(), models / "ggml-other.bin");
        audio::FakeAudioHost::Device mic;
        mic.name = "Test Mic";
        audio.device_list.push_back(mic);
        audio.default_device = 0;
        deps.audio = &audio;
        deps.model_path = [this](std::string_view id) { return models / ("ggml-" + std::string(id) + ".bin"); };
        deps.load_whisper = [this](const fs::path& p) {
            ++loads;
            return whisper::load_whisper_model(p);
        };
        deps.sessions_dir = [this]() -> std::optional<fs::path> { return sessions; };
        deps.deepgram_key = [this] { return key; };
        log_testing::set_log_path(tmp.path() / "kelvara.log");
    }
    void TearDown() override {
        stop_listening(*state, std::nullopt);
        EXPECT_TRUE(wait_for_listening_threads(60s));
        EXPECT_TRUE(session::wait_for_session_writers(10s));
        log_testing::set_log_path(std::nullopt);
    }

    Result<std::string> start(const std::string& model, std::optional<std::string> name = std::nullopt,
                              std::optional<std::string> cont = std::nullopt) {
        return start_listening(host, state, StartListening{std::nullopt, model, std::move(name), std::move(cont)},
                               deps);
    }
    std::vector<std::string> statuses() {
        std::vector<std::string> out;
        for (auto& [n, p] : host.events()) {
            if (n == "listen-status") out.push_back(p.get<std::string>());
        }
        return out;
    }
    std::vector<Json> events_named(const std::string& name) {
        std::vector<Json> out;
        for (auto& [n, p] : host.events()) {
            if (n == name) out.push_back(p);
        }
        return out;
    }

    testing::TempDir tmp;
    fs::path models = tmp.path() / "models";
    fs::path sessions = tmp.path() / "sessions";
    audio::FakeAudioHost audio;
    testing::TestHost host;
    std::shared_ptr<ListenState> state = new_listen_state();
    ListeningDeps deps;
    std::atomic<int> loads{0};
    std::optional<secrets::SecretText> key;
};

TEST_F(Listening, StartThenAlreadyThenStop) {
    auto r = start("fixture", "Sunday AM");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), "started");
    EXPECT_TRUE(state->running.load());
    EXPECT_EQ(state->generation.load(), 1u);
    const auto dirs = events_named("session-dir");
    ASSERT_EQ(dirs.size(), 1u);
    EXPECT_EQ(dirs[0], (sessions / "SundayAM").string());

    // While running, any model (even one that does not exist) answers "already".
    for (const char* m : {"fixture", "missing", "deepgram", "../etc"}) {
        auto again = start(m);
        ASSERT_TRUE(again.ok());
        EXPECT_EQ(again.value(), "already");
    }
    EXPECT_EQ(state->generation.load(), 1u);
    EXPECT_EQ(events_named("session-dir").size(), 1u);

    EXPECT_EQ(stop_listening(*state, std::string("# notes")), (sessions / "SundayAM").string());
    EXPECT_FALSE(state->running.load());
    EXPECT_EQ(state->generation.load(), 2u);
    EXPECT_EQ(read_file(sessions / "SundayAM" / "summary.md"), "# notes");
    // Stopping again, with nothing recording: the generation still moves.
    EXPECT_EQ(stop_listening(*state, std::nullopt), std::nullopt);
    EXPECT_EQ(state->generation.load(), 3u);
}

TEST_F(Listening, EveryRefusalLeavesTheStateAsItWas) {
    // A file whose structure is whole but which the library refuses to load.
    testing::TinyWhisperOptions bad;
    bad.misnamed_tensor = true;
    testing::write_tiny_whisper_model(models / "ggml-refused.bin", bad);
    // A damaged copy.
    std::ofstream(models / "ggml-cut.bin", std::ios::binary) << read_file(testing::tiny_whisper_model()).substr(0, 99999);
    // A path that is not valid UTF-8.
    const std::string odd_dir = (tmp.path() / "m\xFF").string();
    fs::create_directories(odd_dir);
    fs::copy_file(testing::tiny_whisper_model(), fs::path(odd_dir) / "ggml-odd.bin");

    state->samples.lock()->append(std::vector<float>(20000, 0.5f));
    auto model_path = deps.model_path;
    deps.model_path = [&](std::string_view id) {
        return id == "odd" ? fs::path(odd_dir) / "ggml-odd.bin" : model_path(id);
    };
    struct Case {
        const char* model;
        const char* error;
    };
    const Case cases[] = {
        {"missing", "Model not downloaded yet. Click Load model first."},
        {"../models/ggml-fixture", "Model not downloaded yet. Click Load model first."},
        {"", "Model not downloaded yet. Click Load model first."},
        {"cut", "Model not downloaded yet. Click Load model first."},
        {"odd", "bad model path"},
        {"refused", "Failed to create a new whisper context."},
        {"nemotron-160", "Model not downloaded yet. Click Load model first."},
        {"deepgram", "Add your Deepgram API key in Settings first."},
    };
    for (const Case& c : cases) {
        auto r = start(c.model);
        ASSERT_FALSE(r.ok()) << c.model;
        EXPECT_EQ(r.error(), c.error) << c.model;
        EXPECT_FALSE(state->running.load());
        EXPECT_EQ(state->generation.load(), 0u);
        EXPECT_EQ(state->samples.lock()->size(), 20000u);
    }
    EXPECT_FALSE(fs::exists(sessions));
    EXPECT_TRUE(host.events().empty());
    EXPECT_EQ(loads.load(), 1);  // only "refused" reached the library
    EXPECT_NE(read_file(tmp.path() / "kelvara.log").find("WARN  whisper model cut cannot be used"), std::string::npos);
}

TEST_F(Listening, TheModelIsLoadedOncePerIdAndKeptWhenALoadFails) {
    auto run = [&](const std::string& m) {
        auto r = start(m);
        ASSERT_TRUE(r.ok()) << r.error();
        stop_listening(*state, std::nullopt);
    };
    run("fixture");
    EXPECT_EQ(loads.load(), 1);
    const std::shared_ptr<whisper::WhisperModel> first = state->whisper_context.get();
    run("fixture");
    EXPECT_EQ(loads.load(), 1);
    EXPECT_EQ(state->whisper_context.get(), first);
    run("other");
    EXPECT_EQ(loads.load(), 2);
    EXPECT_EQ(state->whisper_model.get(), "other");
    const std::shared_ptr<whisper::WhisperModel> other = state->whisper_context.get();

    // A failed load keeps what was cached.
    testing::TinyWhisperOptions bad;
    bad.misnamed_tensor = true;
    testing::write_tiny_whisper_model(models / "ggml-refused.bin", bad);
    EXPECT_FALSE(start("refused").ok());
    EXPECT_EQ(state->whisper_context.get(), other);
    EXPECT_EQ(state->whisper_model.get(), "other");

    run("fixture");
    EXPECT_EQ(loads.load(), 4);
    EXPECT_EQ(state->whisper_model.get(), "fixture");

    // The cached id whose file has gone is not downloaded.
    fs::remove(models / "ggml-fixture.bin");
    auto gone = start("fixture");
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error(), "Model not downloaded yet. Click Load model first.");
}

TEST_F(Listening, ARecordingThatCannotStartDoesNotStopListening) {
    std::ofstream(tmp.path() / "not-a-folder") << "x";
    deps.sessions_dir = [this]() -> std::optional<fs::path> { return tmp.path() / "not-a-folder"; };
    auto r = start("fixture");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), "started");
    const auto s = statuses();
    ASSERT_FALSE(s.empty());
    EXPECT_TRUE(s[0].starts_with("Listening, but could not record the session: ")) << s[0];
    EXPECT_TRUE(events_named("session-dir").empty());
    EXPECT_EQ(stop_listening(*state, std::nullopt), std::nullopt);

    // No data folder: no recording and no event at all.
    deps.sessions_dir = []() -> std::optional<fs::path> { return std::nullopt; };
    testing::TestHost quiet;
    ASSERT_TRUE(start_listening(quiet, state, StartListening{std::nullopt, "fixture", {}, {}}, deps).ok());
    stop_listening(*state, std::nullopt);
    ASSERT_TRUE(wait_for_listening_threads(60s));
    for (auto& [n, p] : quiet.events()) EXPECT_NE(n, "session-dir");
}

TEST_F(Listening, StartsAndStopsInQuickSuccessionLeaveOneRunAndNoThreads) {
    // The decoder is scripted (the library is not under test here); audio is
    // pumped in from another thread the whole time.
    deps.make_decoder = [](const std::shared_ptr<whisper::WhisperModel>&) -> std::unique_ptr<whisper::WhisperDecoder> {
        return std::make_unique<testing::FakeDecoder>(nullptr, std::deque<testing::FakeReply>{});
    };
    std::atomic<bool> pump{true};
    std::thread feeder([&] {
        std::vector<float> block(1600, 0.2f);
        while (pump.load()) {
            audio.deliver(std::span<const float>(block));
            std::this_thread::sleep_for(1ms);
        }
    });
    constexpr int kRuns = 25;
    for (int i = 0; i < kRuns; ++i) {
        auto r = start("fixture", "quick");
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r.value(), "started");
        EXPECT_EQ(state->generation.load(), static_cast<std::uint64_t>(2 * i + 1));
        if (i % 5 == 4) std::this_thread::sleep_for(150ms);  // let some runs get going
        stop_listening(*state, std::nullopt);
    }
    EXPECT_TRUE(wait_for_listening_threads(60s));
    pump = false;
    feeder.join();
    EXPECT_FALSE(state->running.load());
    EXPECT_EQ(state->generation.load(), static_cast<std::uint64_t>(2 * kRuns));
    EXPECT_EQ(loads.load(), 1);
    // Every run was recorded into a folder of its own.
    int folders = 0;
    for (auto& e : fs::directory_iterator(sessions)) folders += e.is_directory() ? 1 : 0;
    EXPECT_EQ(folders, kRuns);
}

TEST_F(Listening, SpeechBecomesTranscriptEventsAndASessionFolder) {
    // espeak-ng's sentence with silence around it, fed through the fake
    // device at twice real time into the real segmenter and whisper.cpp on
    // the tiny model (which says " amen" to anything).
    const auto& fx = testing::AudioFixtures::get();
    const fs::path padded = tmp.path() / "padded.wav";
    const auto sox = testing::run_tool({"sox", fx.path("speech").string(), "-r", "16000", "-e", "floating-point",
                                        "-b", "32", padded.string(), "pad", "1.5", "2.5"});
    ASSERT_EQ(sox.rc, 0) << sox.out;
    const testing::Wav wav = testing::read_wav(padded);
    ASSERT_EQ(wav.rate, 16000u);

    if (testing::kUnderThreadSanitizer) deps.make_decoder = testing::amen_decoder_factory();
    auto r = start("fixture", "e2e");
    ASSERT_TRUE(r.ok()) << r.error();
    for (std::size_t at = 0; at < wav.samples.size(); at += 1600) {
        const std::size_t n = std::min<std::size_t>(1600, wav.samples.size() - at);
        while (!audio.deliver(std::span<const float>(wav.samples.data() + at, n))) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(50ms);
    }
    // Wait for the final of the sentence.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (events_named("transcript").empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    const auto folder = stop_listening(*state, std::nullopt);
    ASSERT_TRUE(folder.has_value());
    ASSERT_TRUE(wait_for_listening_threads(60s));

    const auto finals = events_named("transcript");
    ASSERT_EQ(finals.size(), 1u) << Json(host.events().size()).dump();
    EXPECT_EQ(finals[0]["text"], "amen");
    // The segment opens half a second before the step that first heard the
    // speech (1.5 s in, at most one step late).
    const auto seg = finals[0]["seg"].get<std::uint64_t>();
    EXPECT_GE(seg, 16000u);
    EXPECT_LE(seg, 16000u + 8000u);
    EXPECT_FALSE(events_named("stt-health").empty());
    EXPECT_FALSE(events_named("stt-alive").empty());
    EXPECT_FALSE(events_named("level").empty());
    EXPECT_EQ(statuses(), std::vector<std::string>{"Capturing from Test Mic"});

    const fs::path dir = *folder;
    EXPECT_EQ(dir, sessions / "e2e");
    const std::string lines = read_file(dir / "transcript.jsonl");
    EXPECT_NE(lines.find("\"text\":\"amen\""), std::string::npos) << lines;
    EXPECT_NE(read_file(dir / "transcript.txt").find("] amen\n"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir / "session.json"));
    const auto info = testing::python_wave_info(dir / "audio.wav");
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(static_cast<std::size_t>(info->frames), wav.samples.size());
}

TEST_F(Listening, NemotronIsBuiltOncePerIdAndAFailedBuildKeepsTheCache) {
    *nemotron::nemotron_cache().lock() = std::nullopt;
    const std::string name160 = "sherpa-onnx-nemotron-3.5-asr-streaming-0.6b-160ms-int8-2026-06-11";
    const std::string name560 = "sherpa-onnx-nemotron-3.5-asr-streaming-0.6b-560ms-int8-2026-06-11";
    for (const auto& name : {name160, name560}) {
        fs::create_directories(models / name);
        for (const char* f : {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt", "bpe.vocab"}) {
            std::ofstream(models / name / f) << "x";
        }
    }
    auto script = std::make_shared<testing::FakeScript>();
    std::vector<fs::path> built;
    bool refuse = false;
    deps.load_nemotron = [&](const fs::path& folder) -> Result<std::shared_ptr<nemotron::StreamingRecognizer>> {
        built.push_back(folder);
        if (refuse) return Err{"Could not load the Nemotron speech model."};
        return std::shared_ptr<nemotron::StreamingRecognizer>(std::make_shared<testing::FakeRecognizer>(script));
    };
    auto run = [&](const std::string& id) {
        auto r = start(id);
        if (r.ok()) {
            EXPECT_EQ(r.value(), "started");
            stop_listening(*state, std::nullopt);
        }
        return r;
    };
    ASSERT_TRUE(run("nemotron-160").ok());
    ASSERT_TRUE(run("nemotron-160").ok());
    EXPECT_EQ(built, (std::vector<fs::path>{models / name160}));
    const auto first = nemotron::nemotron_cache().lock()->value().recognizer;

    refuse = true;
    const auto failed = run("nemotron-560");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "Could not load the Nemotron speech model.");
    EXPECT_EQ(nemotron::nemotron_cache().lock()->value().id, "nemotron-160");
    EXPECT_EQ(nemotron::nemotron_cache().lock()->value().recognizer, first);
    refuse = false;
    ASSERT_TRUE(run("nemotron-560").ok());
    EXPECT_EQ(nemotron::nemotron_cache().lock()->value().id, "nemotron-560");
    EXPECT_EQ(built.size(), 3u);

    const std::string log = read_file(tmp.path() / "kelvara.log");
    EXPECT_NE(log.find("INFO  Loading Nemotron from " + (models / name160).string()), std::string::npos);
    EXPECT_NE(log.find("INFO  Nemotron loaded"), std::string::npos);
    EXPECT_NE(log.find("ERROR Nemotron load failed: Could not load the Nemotron speech model."), std::string::npos);
    // Each run fed a stream of its own with the language set.
    EXPECT_TRUE(wait_for_listening_threads(10s));
    for (auto& st : script->streams) EXPECT_EQ(st->options.front().first, "language");
    *nemotron::nemotron_cache().lock() = std::nullopt;
}

// A model folder whose files load as ONNX but carry no model metadata: the
// library would crash while building the recognizer. Every start refuses it.
TEST_F(Listening, ANemotronModelTheLibraryCannotUseIsRefusedEveryTime) {
    *nemotron::nemotron_cache().lock() = std::nullopt;
    const fs::path folder = models / "sherpa-onnx-nemotron-3.5-asr-streaming-0.6b-160ms-int8-2026-06-11";
    testing::write_nemotron_folder(folder, testing::tiny_onnx_model({}));
    for (int i = 0; i < 2; ++i) {
        auto r = start("nemotron-160");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "Could not load the Nemotron speech model.");
        EXPECT_FALSE(state->running.load());
        EXPECT_EQ(state->generation.load(), 0u);
    }
    EXPECT_FALSE(nemotron::nemotron_cache().lock()->has_value());
    const std::string log = read_file(tmp.path() / "kelvara.log");
    EXPECT_NE(log.find("ERROR Nemotron model check failed for " + folder.string()), std::string::npos) << log;
    EXPECT_NE(log.find("ERROR Nemotron load failed: Could not load the Nemotron speech model."), std::string::npos);
}

TEST_F(Listening, NemotronWithoutItsModelFilesIsNotDownloaded) {
    bool called = false;
    deps.load_nemotron = [&](const fs::path&) -> Result<std::shared_ptr<nemotron::StreamingRecognizer>> {
        called = true;
        return Err{"unexpected"};
    };
    auto r = start("nemotron-560");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Model not downloaded yet. Click Load model first.");
    EXPECT_FALSE(called);
}

TEST_F(Listening, DeepgramRunsWithTheStoredKeyAndStopSaysCloseStream) {
    testing::FakeDeepgram server(tmp.path());
    key = secrets::SecretText("stored-key");
    deps.deepgram_endpoint = deepgram::Endpoint{"127.0.0.1", server.port(), server.ca_file()};
    auto r = start("deepgram");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), "started");
    ASSERT_TRUE(server.wait([](auto& c) { return c.size() == 1 && c[0].upgraded; }));
    EXPECT_EQ(server.conns()[0].authorization, "Token stored-key");
    stop_listening(*state, std::nullopt);
    ASSERT_TRUE(wait_for_listening_threads(10s));
    ASSERT_TRUE(server.wait([](auto& c) { return !c[0].frames.empty() && c[0].frames.back().text; }));
    EXPECT_EQ(server.conns()[0].frames.back().data, R"({"type":"CloseStream"})");
}

}  // namespace
}  // namespace kelvara::listen
