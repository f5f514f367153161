// The PortAudio host against ALSA devices defined in a configuration file
// named by ALSA_CONFIG_PATH. ALSA reads that variable when PortAudio first
// initialises, so each case runs in a child process of this test binary with
// the variable set from the start; the child cases exist only there.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "audio_test_support.hpp"
#include "child_test.hpp"
#include "lib/audio/audio_host.hpp"
#include "lib/audio/capture.hpp"
#include "lib/session/recorder.hpp"
#include "shell_temp_dir.hpp"
#include "shell_test_host.hpp"

namespace kelvara::audio {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;


std::vector<std::string> statuses(testing::TestHost& host) {
    std::vector<std::string> out;
    for (const auto& [name, payload] : host.events()) {
        if (name == "listen-status") out.push_back(payload.get<std::string>());
    }
    return out;
}

// An ALSA configuration with one capture device, "kelvara_test": the speech
// fixture as raw 48 kHz stereo 16-bit samples, read through ALSA's file
// plugin and converted by a plug. With a null slave the device runs as fast as
// it is read, and after the file's end it repeats stale data, so it proves the
// path (devices, stream, callback, buffer, recording) rather than the content,
// which the fake-host tests check sample by sample.
fs::path write_file_device_config(const fs::path& dir) {
    const auto& fx = testing::AudioFixtures::get();
    const fs::path raw = dir / "speech48.raw";
    const auto r = testing::run_tool({"sox", "-D", fx.path("st48_s16").string(), "-t", "raw", raw.string()});
    if (r.rc != 0) throw std::runtime_error(r.out);
    const fs::path conf = dir / "asound.conf";
    std::ofstream(conf) << "pcm.kelvara_file {\n"
                           "    type file\n"
                           "    slave.pcm { type null }\n"
                           "    file \"/dev/null\"\n"
                           "    infile \""
                        << raw.string()
                        << "\"\n"
                           "    format \"raw\"\n"
                           "}\n"
                           "pcm.kelvara_test {\n"
                           "    type plug\n"
                           "    slave { pcm \"kelvara_file\" format S16_LE rate 48000 channels 2 }\n"
                           "}\n";
    return conf;
}

void expect_child_passes(const std::string& test, const std::vector<std::string>& env) {
    std::vector<std::string> all = env;
    all.push_back("KVR_ALSA_CHILD=1");
    const auto r = testing::run_self("AudioAlsaChild." + test, all);
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

// ALSA's own configuration comes first: PortAudio expects its "default" device.
const std::string kAlsaBase = "/usr/share/alsa/alsa.conf";

TEST(AudioPortAudio, NoSoundCardMeansAnEmptyListAndNoInputDevice) {
    if (fs::exists("/dev/snd")) GTEST_SKIP() << "this machine has a sound card";
    expect_child_passes("NoDevices", {"ALSA_CONFIG_PATH=" + kAlsaBase});
}

TEST(AudioPortAudio, FileDeviceFeedsTheBufferAndTheRecording) {
    testing::TempDir tmp;
    const fs::path conf = write_file_device_config(tmp.path());
    expect_child_passes("FileDevice", {"ALSA_CONFIG_PATH=" + kAlsaBase + ":" + conf.string(), "KVR_SESSIONS=" + tmp.path().string()});
}

KVR_CHILD_TEST(AudioAlsaChild, NoDevices, "KVR_ALSA_CHILD") {
    AudioHost& audio = system_audio_host();
    EXPECT_TRUE(list_audio_inputs(audio).empty());
    testing::TestHost host;
    auto state = listen::new_listen_state();
    state->running = true;
    capture_thread(host, audio, std::nullopt, state, 0);
    capture_thread(host, audio, std::string("kelvara_test"), state, 0);
    EXPECT_EQ(statuses(host), (std::vector<std::string>{"No input device found.", "No input device found."}));
}

KVR_CHILD_TEST(AudioAlsaChild, FileDevice, "KVR_ALSA_CHILD") {
    AudioHost& audio = system_audio_host();
    const auto names = list_audio_inputs(audio);
    ASSERT_NE(std::find(names.begin(), names.end(), "kelvara_test"), names.end());

    const fs::path sessions = fs::path(std::getenv("KVR_SESSIONS")) / "sessions";
    fs::create_directories(sessions);
    auto state = listen::new_listen_state();
    auto folder = session::start_recording(sessions, "alsa", state->received.load(), std::nullopt);
    ASSERT_TRUE(folder.ok()) << folder.error();

    testing::TestHost host;
    state->running = true;
    const std::uint64_t g = state->generation.fetch_add(1) + 1;
    std::thread capture([&] { capture_thread(host, audio, std::string("kelvara_test"), state, g); });
    // Generous: under a loaded, sanitised test run the device is read slowly.
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (state->received.load() < 200000 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    state->running = false;
    capture.join();
    ASSERT_TRUE(session::finish_recording(std::nullopt).has_value());

    EXPECT_EQ(statuses(host), std::vector<std::string>{"Capturing from kelvara_test"});
    const std::uint64_t received = state->received.load();
    EXPECT_GE(received, 200000u);
    EXPECT_EQ(state->samples.lock()->size(), std::min<std::uint64_t>(received, listen::kBufferSamples));
    // No block came after the stream was released: the recording holds every
    // sample the buffer was given, as a playable WAV.
    const auto info = testing::python_wave_info(folder.value() / "audio.wav");
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->rate, 16000);
    EXPECT_EQ(info->channels, 1);
    EXPECT_EQ(info->width, 2);
    EXPECT_EQ(static_cast<std::uint64_t>(info->frames), received);
    // The speech starts the recording: its first second is not silent.
    const auto rec = testing::read_wav(folder.value() / "audio.wav");
    double energy = 0;
    for (std::size_t i = 0; i < 16000 && i < rec.samples.size(); ++i) energy += rec.samples[i] * rec.samples[i];
    EXPECT_GT(energy, 0.0);
}

}  // namespace
}  // namespace kelvara::audio
