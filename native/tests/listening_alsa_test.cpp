// A listening run through the real audio stack: PortAudio over an ALSA
// `file` device that reads a spoken WAV, the real segmenter and whisper.cpp on
// the tiny model. ALSA reads ALSA_CONFIG_PATH when PortAudio first starts, so
// the run happens in a child process of this test binary started with it set.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "audio_test_support.hpp"
#include "child_test.hpp"
#include "lib/audio/audio_host.hpp"
#include "lib/audio/capture.hpp"
#include "lib/listen-start-stop/start_stop.hpp"
#include "lib/session/recorder.hpp"
#include "shell_temp_dir.hpp"
#include "shell_test_host.hpp"
#include "whisper_fake_decoder.hpp"
#include "whisper_test_model.hpp"

namespace kelvara::listen {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;


// One capture device, "kelvara_speech": the sentence with silence after it,
// thirty times over, as raw 48 kHz stereo 16-bit samples read through ALSA's
// file plugin. With a null slave the device runs as fast as it is read (many
// times real time), so the loop's 100 ms steps land at random places in the
// recording; the repetitions make sure some land in speech and a later one in
// the silence after it, which closes a segment.
fs::path write_config(const fs::path& dir) {
    const auto& fx = testing::AudioFixtures::get();
    const fs::path raw = dir / "speech48.raw";
    const auto r = testing::run_tool({"sox", "-D", fx.path("speech").string(), "-r", "48000", "-c", "2", "-e", "signed",
                                      "-b", "16", "-t", "raw", raw.string(), "pad", "0", "2.5", "repeat", "29"});
    if (r.rc != 0) throw std::runtime_error(r.out);
    const fs::path conf = dir / "asound.conf";
    std::ofstream(conf) << "pcm.kelvara_speech_file {\n"
                           "    type file\n"
                           "    slave.pcm { type null }\n"
                           "    file \"/dev/null\"\n"
                           "    infile \"" << raw.string() << "\"\n"
                           "    format \"raw\"\n"
                           "}\n"
                           "pcm.kelvara_speech {\n"
                           "    type plug\n"
                           "    slave { pcm \"kelvara_speech_file\" format S16_LE rate 48000 channels 2 }\n"
                           "}\n";
    return conf;
}

TEST(ListeningAlsa, SpeechFromTheFileDeviceBecomesTranscriptsAndASession) {
    testing::TempDir tmp;
    const fs::path conf = write_config(tmp.path());
    const auto r = testing::run_self("ListeningAlsaChild.Run",
                                     {"ALSA_CONFIG_PATH=/usr/share/alsa/alsa.conf:" + conf.string(),
                                      "KVR_LISTEN_ALSA_CHILD=" + tmp.path().string(), "GGML_NO_BACKTRACE=1"});
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

KVR_CHILD_TEST(ListeningAlsaChild, Run, "KVR_LISTEN_ALSA_CHILD") {
    const fs::path dir = std::getenv("KVR_LISTEN_ALSA_CHILD");
    const auto names = audio::list_audio_inputs(audio::system_audio_host());
    ASSERT_NE(std::find(names.begin(), names.end(), "kelvara_speech"), names.end());

    fs::create_directories(dir / "models");
    fs::copy_file(testing::tiny_whisper_model(), dir / "models" / "ggml-fixture.bin");
    ListeningDeps deps;
    deps.model_path = [&](std::string_view id) { return dir / "models" / ("ggml-" + std::string(id) + ".bin"); };
    deps.sessions_dir = [&]() -> std::optional<fs::path> { return dir / "sessions"; };
    if (testing::kUnderThreadSanitizer) deps.make_decoder = testing::amen_decoder_factory();
    testing::TestHost host;
    auto state = new_listen_state();
    auto r = start_listening(host, state, StartListening{std::string("kelvara_speech"), "fixture", "alsa", {}}, deps);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r.value(), "started");
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    auto finals = [&] {
        int n = 0;
        for (auto& [name, p] : host.events()) n += name == "transcript" ? 1 : 0;
        return n;
    };
    while (finals() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    const auto folder = stop_listening(*state, std::nullopt);
    ASSERT_TRUE(wait_for_listening_threads(60s));
    ASSERT_GE(finals(), 1);
    ASSERT_TRUE(folder.has_value());
    std::ifstream in(fs::path(*folder) / "transcript.jsonl");
    const std::string lines((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A segment longer than the model's 30-second window says " amen" once per window.
    EXPECT_NE(lines.find("\"text\":\"amen"), std::string::npos) << lines;
    EXPECT_TRUE(fs::exists(fs::path(*folder) / "transcript.txt"));
    EXPECT_TRUE(fs::exists(fs::path(*folder) / "session.json"));
    const auto info = testing::python_wave_info(fs::path(*folder) / "audio.wav");
    ASSERT_TRUE(info.has_value());
    EXPECT_GT(info->frames, 0);
    bool capturing = false;
    for (auto& [name, p] : host.events()) {
        if (name == "listen-status" && p == "Capturing from kelvara_speech") capturing = true;
    }
    EXPECT_TRUE(capturing);
}

}  // namespace
}  // namespace kelvara::listen
