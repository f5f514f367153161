// Start-up: the compiled context, the setup order, the run step on the fake
// host, and the fatal paths that end the process with exit code 101.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <thread>

#include "host/bridge.hpp"
#include "host/fake/fake_backend.hpp"
#include "lib/app/context.hpp"
#include "lib/app/run.hpp"
#include "lib/build_info.hpp"
#include "lib/projector/projector.hpp"
#include "lib/audio/fake_audio_host.hpp"
#include "lib/listen/listen_state.hpp"
#include "lib/listen-start-stop/start_stop.hpp"
#include "shell_temp_dir.hpp"
#include "whisper_test_model.hpp"

namespace kelvara::app {
namespace {

using host::fake::FakeBackend;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The single quotes are part of each value, because the script policy test looks for both texts
// word for word inside the script-src directive.
const std::string_view kDigests[] = {"'sha256-AAAA'", "'sha256-BBBB'"};

// The first member stays empty and only the script digests are filled. Each call returns a new
// table, so a test can hand one over by value and still ask for another to compare with.
host::AssetTable test_assets() { return host::AssetTable{{}, kDigests}; }

// The description agrees with what the rest of the program relies on: the
// identifier the data folder is named after, the build's version, the
// projector code finding its window by label, and windows that open at a
// size they may be resized down from.
TEST(AppContext, DescribesTheConsoleAndTheProjectorWindows) {
    auto c = build_app_context(test_assets());
    EXPECT_EQ(c.identifier, kAppIdentifier);
    EXPECT_EQ(c.product_name, kProductName);
    EXPECT_EQ(c.version, kVersion);
    // This has to be an ASSERT, because the lines below index both windows. The order matters as
    // well: the console comes first and the projector second.
    ASSERT_EQ(c.windows.size(), 2u);
    EXPECT_EQ(c.windows[0].label, "console");
    EXPECT_EQ(c.windows[1].label, projector::kProjectorLabel);
    EXPECT_NE(c.windows[0].url, c.windows[1].url);
    EXPECT_NE(c.windows[0].title, c.windows[1].title);
    for (const auto& d : c.windows) {
        EXPECT_TRUE(d.url.ends_with(".html")) << d.label;
        EXPECT_TRUE(d.title.starts_with(kProductName)) << d.label;
        EXPECT_GT(d.min_width, 0) << d.label;
        EXPECT_GT(d.min_height, 0) << d.label;
        // The minimum may equal the opening size but not exceed it. Together with the two checks
        // above, this also means that width and height are positive.
        EXPECT_LE(d.min_width, d.width) << d.label;
        EXPECT_LE(d.min_height, d.height) << d.label;
        EXPECT_TRUE(d.resizable && d.decorated && d.visible) << d.label;
    }
    // The projector window opens on the projector's own background, so no
    // other colour flashes on the screen before its page paints.
    EXPECT_EQ(c.windows[1].background, projector::kProjectorBackground);
    // The page scripts the build measured are the ones the pages may run.
    EXPECT_EQ(c.assets.script_digests.size(), 2u);
    // The count above only shows that the table reached the context. This loop shows that each
    // digest also ended up in the policy text.
    for (auto digest : kDigests) EXPECT_THAT(c.content_security_policy, HasSubstr(digest));
}

TEST(AppContext, GrantsFrameworkOperationsToTheTwoWindowsOnly) {
    auto c = build_app_context(test_assets());
    // A grant needs both the window and the operation to match. The window identify-1-0 is refused
    // kEventListen although the console is granted it, and the console and output windows are
    // refused the two plugin:window operations at the end of the table.
    const std::vector<std::tuple<std::string, std::string_view, bool>> cases{
        {"console", host::kEventListen, true},     {"output", host::kEventEmit, true},
        {"console", host::kDialogOpen, true},      {"console", host::kDialogConfirm, true},
        {"identify-1-0", host::kEventListen, false}, {"identify-0-0", host::kDialogMessage, false},
        {"console", "plugin:window|close", false}, {"output", "plugin:window|set_position", false},
    };
    for (const auto& [window, cmd, allowed] : cases) EXPECT_EQ(c.grant.allows(window, cmd), allowed) << window << cmd;
}

TEST(AppContext, PolicyAdmitsOnlyOurOwnScripts) {
    auto csp = content_security_policy(test_assets());
    // The closing semicolon is part of the expected text, so a further script source after the
    // second digest would fail here.
    EXPECT_THAT(csp, HasSubstr("script-src 'self' 'sha256-AAAA' 'sha256-BBBB';"));
    EXPECT_THAT(csp, HasSubstr("default-src 'self'"));
    EXPECT_THAT(csp, HasSubstr("frame-src 'none'"));
    EXPECT_THAT(csp, HasSubstr("img-src 'self' data: blob: http://127.0.0.1:* https://images.pexels.com https://i.ytimg.com;"));
    // Streams are previewed from the video service's media hosts and backing
    // tracks from the music service's own hosts only.
    EXPECT_THAT(csp, HasSubstr("media-src 'self' blob: http://127.0.0.1:* https://*.googlevideo.com https://tervinmusic.com"
                               " https://*.tervinmusic.com;"));
    for (const char* never : {"unsafe-eval", "https: ", "https:;", "src *", "script-src 'self' 'unsafe-inline'"}) {
        EXPECT_THAT(csp, ::testing::Not(HasSubstr(never))) << never;
    }
    // Beyond the loopback servers, pages may read only the theme registry.
    EXPECT_THAT(csp, HasSubstr("; connect-src 'self' http://127.0.0.1:* https://tweakcn.com;"));
}

TEST(AppContext, WorkerPolicyAdmitsItsOwnScriptWebAssemblyAndTheModelHostOnly) {
    auto c = build_app_context(test_assets());
    const auto& csp = c.worker_content_security_policy;
    EXPECT_EQ(csp, worker_content_security_policy());
    EXPECT_THAT(csp, HasSubstr("default-src 'none'"));
    EXPECT_THAT(csp, HasSubstr("script-src 'self' 'wasm-unsafe-eval';"));
    // The space after the host is deliberate: it rules out a longer host name that merely begins
    // the same way, and it means that another source follows.
    EXPECT_THAT(csp, HasSubstr("connect-src 'self' https://huggingface.co "));
    for (const char* never : {"'unsafe-eval'", "'unsafe-inline'", "jsdelivr", "http:", "https:;", " *", "data:", "blob:"}) {
        EXPECT_THAT(csp, ::testing::Not(HasSubstr(never))) << never;
    }
}

TEST(AppContext, IsBuiltOnAThreadWithAnEightMebibyteStack) {
    std::size_t stack = 0;
    bool other_thread = false;
    auto main_id = pthread_self();
    // The builder runs on the new thread and writes to this test's locals by reference. They are
    // read only after the call has handed back the builder's result, so they need no lock.
    auto r = build_context_on_thread(
        [&](host::AssetTable a) {
            pthread_attr_t attr;
            // This GNU extension fills attr with the attributes of the running thread, not with
            // the defaults for new ones. The attribute object has to be destroyed once the size
            // has been read.
            pthread_getattr_np(pthread_self(), &attr);
            pthread_attr_getstacksize(&attr, &stack);
            pthread_attr_destroy(&attr);
            other_thread = !pthread_equal(pthread_self(), main_id);
            return build_app_context(a);
        },
        test_assets(), nullptr);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value().identifier, "com.kelvara.desktop");
    EXPECT_TRUE(other_thread);
    EXPECT_GE(stack, kContextStackBytes);
    // The upper bound allows less than 1 MiB (1u << 20 bytes) above the requested size. A thread
    // that simply got a much larger default stack would pass the check above but fail this one.
    EXPECT_LT(stack, kContextStackBytes + (1u << 20));
}

TEST(AppSetup, MigratesThenLogsThenBuildsTheLibrary) {
    struct Case {
        // What the data_dir step answers. With an error, the leftovers step is skipped and the
        // library step still runs, but receives no folder.
        Result<std::filesystem::path> dir;
        std::vector<std::string> after_logging;
    };
    const std::vector<Case> cases{
        {std::filesystem::path("/home/u/.local/share/com.kelvara.desktop"),
         {"leftovers /home/u/.local/share/com.kelvara.desktop",
          "library /home/u/.local/share/com.kelvara.desktop/translations"}},
        {Err{"unknown path"}, {"library built-in only"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> order;
        SetupSteps steps;
        steps.migrate = [&] { order.push_back("migrate"); };
        steps.start_logging = [&] { order.push_back("logging"); };
        // This step records nothing, so the expected order says nothing about when or how often
        // the folder is asked for.
        steps.data_dir = [&] { return c.dir; };
        // Before the library and the first page call: nothing of this run is being written yet.
        steps.clean_leftovers = [&](const std::filesystem::path& dir) { order.push_back("leftovers " + dir.string()); };
        // The folder is the data folder with "translations" appended. An empty optional means that
        // only the built-in texts are available.
        steps.init_library = [&](const std::optional<std::filesystem::path>& folder) {
            order.push_back(folder ? "library " + folder->string() : "library built-in only");
        };
        FakeBackend backend;
        host::AppBuilder builder;
        builder.setup([&](host::App& app) {
            // The count is taken when the setup callback starts. The expected "windows: 2"
            // therefore proves that both windows exist in the backend before the first setup step
            // runs.
            order.push_back("windows: " + std::to_string(backend.labels().size()));
            return setup_app(app, steps);
        });
        ASSERT_TRUE(builder.run(backend, build_app_context(test_assets())).ok());
        std::vector<std::string> expected{"windows: 2", "migrate", "logging"};
        expected.insert(expected.end(), c.after_logging.begin(), c.after_logging.end());
        EXPECT_EQ(order, expected);
    }
}

// A run of the whole start-up on the in-memory host; `loop` plays the pages.
int run_on_fake(std::function<void(FakeBackend&)> loop, std::function<void(RunOptions&)> adjust = {}) {
    // Static, so it outlives each run that is given its address; the runs made in one process
    // share it.
    static audio::FakeAudioHost audio;
    RunOptions o;
    o.assets = test_assets();
    // With this off, run hands its exit code back to the caller, which can then check it along
    // with whatever the loop collected.
    o.exit_when_done = false;
    o.setup = SetupSteps{};  // nothing touches the real data folder
    o.command_deps = CommandDeps{nullptr, &audio};
    o.make_backend = [loop] {
        auto b = std::make_unique<FakeBackend>();
        b->on_loop = loop;
        return b;
    };
    // Applied last, so a test can override each default set above. A test that replaces
    // make_backend also drops the given loop, since only the default backend carries it.
    if (adjust) adjust(o);
    return run(std::move(o));
}

TEST(AppRun, RegistersStateAndAnswersCommandsThroughTheDispatcher) {
    std::string folders, missing;
    bool has_listen_state = false;
    int code = run_on_fake(
        [&](FakeBackend& b) {
            b.invoke("console", "media_folders", nlohmann::json::object(), [&](std::string r) { folders = r; });
            b.invoke("output", "no_such_command", nlohmann::json::object(), [&](std::string r) { missing = r; });
            // Closing one window is not enough to quit: the request appears only after the second
            // one has closed. Both checks run inside the loop, while the backend still exists.
            b.user_close("console");
            EXPECT_FALSE(b.quit_requested());
            b.user_close("output");
            EXPECT_TRUE(b.quit_requested());
        },
        [&](RunOptions& o) {
            o.on_ready = [&](host::App& app) { has_listen_state = app.state<listen::ListenState>() != nullptr; };
        });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(has_listen_state);
    // The answers are examined only after run has returned, so it does not matter whether a
    // callback fired during invoke or later.
    auto parsed = nlohmann::json::parse(folders);
    EXPECT_TRUE(parsed["ok"].get<bool>()) << folders;
    EXPECT_EQ(parsed["value"].size(), 5u);
    // An unknown command is answered with an error instead of being dropped. The comparison is on
    // the raw text, so it also fixes the order of the keys.
    EXPECT_EQ(missing, R"({"ok":false,"error":"Command no_such_command not found"})");
}

// The end of the loop, reached while the program listens and a save is still
// queued: the run returns only after the save has landed, listening has
// stopped, its threads have ended and the session folder is finished.
TEST(AppRun, TheEndOfTheLoopFinishesQueuedWorkAndTheRecordingFirst) {
    namespace fs = std::filesystem;
    testing::TempDir tmp;
    // Declared after the directory, so it is destroyed first and the variable stops pointing at
    // the folder before the folder goes away.
    testing::ScopedEnv xdg("XDG_DATA_HOME", tmp.path().string());
    const fs::path data = tmp.path() / "com.kelvara.desktop";
    fs::create_directories(data / "models");
    // The command below asks for the model "fixture", which is found under the file name
    // ggml-fixture.bin, so the two names must change together.
    fs::copy_file(testing::tiny_whisper_model(), data / "models" / "ggml-fixture.bin");
    static audio::FakeAudioHost audio;  // the capture thread holds it until it has been joined
    audio::FakeAudioHost::Device mic;
    mic.name = "Mic";
    audio.device_list = {mic};
    audio.default_device = 0;

    std::string started;
    const std::string doc = R"({"version":1,"songs":[],"last":true})";
    RunOptions o;
    o.assets = test_assets();
    o.exit_when_done = false;
    o.setup = SetupSteps{};
    o.setup.data_dir = [&]() -> Result<fs::path> { return data; };
    o.command_deps = CommandDeps{nullptr, &audio};
    o.make_backend = [&] {
        auto b = std::make_unique<FakeBackend>();
        b->on_loop = [&](FakeBackend& fb) {
            fb.invoke("console", "start_listening", {{"model", "fixture"}, {"sessionName", "ending"}},
                      [&](std::string r) { started = r; });
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            // The answer arrives through work that the loop has to pump, so waiting without
            // run_pending would not get there. The deadline of 60 s is shared with the audio
            // delivery below.
            while (started.empty() && std::chrono::steady_clock::now() < deadline) {
                fb.run_pending(std::chrono::milliseconds(50));
            }
            const std::vector<float> tone(1600, 0.1f);
            // The counter advances only when a block is accepted; a refused one is offered again
            // after 1 ms. Unless the deadline passes, exactly 20 blocks of 1600 samples get in.
            for (int i = 0; i < 20 && std::chrono::steady_clock::now() < deadline;) {
                if (audio.deliver(audio::RawBlock{std::span<const float>(tone)})) {
                    ++i;
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
            // Nothing is pumped between this save and the two closes, and its reply is ignored.
            // Only the work done after the loop can guarantee that the file is there.
            fb.invoke("console", "save_library", {{"json", doc}}, [](std::string) {});
            fb.user_close("console");
            fb.user_close("output");
        };
        return b;
    };
    EXPECT_EQ(run(std::move(o)), 0);

    EXPECT_EQ(started, R"({"ok":true,"value":"started"})");
    std::ifstream lib(data / "library.json");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(lib)), std::istreambuf_iterator<char>()), doc);
    // A wait of zero gives the threads no extra time: they must already have ended when run
    // returned.
    EXPECT_TRUE(listen::wait_for_listening_threads(std::chrono::milliseconds(0))) << "a listening thread runs on";
    std::vector<fs::path> sessions;
    for (const auto& e : fs::directory_iterator(data / "sessions")) sessions.push_back(e.path());
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_TRUE(fs::exists(sessions[0] / "session.json")) << "the recording was not finished";
    // A 44-byte WAV header plus 20 blocks of 1600 samples at 2 bytes each gives 44 + 64000 = 64044
    // bytes. The bound is a minimum, so a longer recording passes too.
    EXPECT_GE(fs::file_size(sessions[0] / "audio.wav"), 44u + 2u * 20 * 1600);
}

class AppRunDeath : public ::testing::Test {
protected:
    // The threadsafe style starts the test binary afresh for each death check instead of just
    // forking, which matters in a process where earlier tests may have started threads.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(AppRunDeath, EveryStartFailureExitsWith101) {
    const auto noop = [](FakeBackend&) {};
    // Each statement runs in a child process, so its exit does not end the test. The helper turns
    // exit_when_done off, yet these failures still end the process. The expected text is a pattern
    // that may match any part of the error output.
    EXPECT_EXIT(run_on_fake(noop,
                            [](RunOptions& o) {
                                // Like pthread_create, the replacement returns the error number
                                // instead of setting errno. The pattern stops at the colon because
                                // the system's wording for EAGAIN can differ.
                                o.create_thread = [](pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) {
                                    return EAGAIN;
                                };
                            }),
                ::testing::ExitedWithCode(101), "unable to create thread with 8MiB stack: ");
    EXPECT_EXIT(run_on_fake(noop,
                            [](RunOptions& o) {
                                // The exception is thrown by the builder, which runs on the
                                // separate thread, and its text still has to reach the message
                                // after the colon.
                                o.build_context = [](host::AssetTable) -> host::AppContext {
                                    throw std::runtime_error("out of memory");
                                };
                            }),
                ::testing::ExitedWithCode(101), "the generated application context failed during its creation: out of memory");
    EXPECT_EXIT(run_on_fake(noop,
                            [](RunOptions& o) {
                                o.make_backend = [] {
                                    auto b = std::make_unique<FakeBackend>();
                                    b->fail_init = "cannot open the display";
                                    return b;
                                };
                            }),
                ::testing::ExitedWithCode(101),
                "error occurred while running the application: cannot open the display");
    EXPECT_EXIT(run_on_fake(noop,
                            [](RunOptions& o) {
                                o.make_backend = [] {
                                    auto b = std::make_unique<FakeBackend>();
                                    // A window that cannot be created is reported as a setup
                                    // failure, with a different prefix from the backend's own
                                    // failure to start in the case before.
                                    b->fail_window = "console";
                                    return b;
                                };
                            }),
                ::testing::ExitedWithCode(101), "Failed to setup app: cannot create window console");
    EXPECT_EXIT(run_on_fake(noop,
                            [](RunOptions& o) {
                                // The run registers a ListenState of its own, so this second one
                                // of the same type collides with it and start-up ends.
                                o.extra_state = [](host::AppBuilder& b) { return b.manage(listen::new_listen_state()); };
                            }),
                ::testing::ExitedWithCode(101), "state for type 'kelvara::listen::ListenState' is already being managed");
}

}  // namespace
}  // namespace kelvara::app
