// A scripted audio host for tests: its devices, their default configurations
// and the steps that fail are set up front; the test plays blocks into the
// stream that capture built, from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/audio/audio_host.hpp"
#include "lib/sample_rate.hpp"

namespace kelvara::audio {

class FakeAudioHost final : public AudioHost {
public:
    struct Device {
        std::optional<std::string> name;  // none: the name cannot be read
        bool has_input_config = true;
        InputConfig config{1, kSampleRate, SampleFormat::F32};
        std::optional<std::string> config_error;  // default configuration unreadable
        std::optional<std::string> build_error;   // the stream cannot be built
        std::optional<std::string> start_error;   // the stream cannot be started
    };

    // Set up before the host is used.
    std::vector<Device> device_list;
    std::optional<std::size_t> default_device;  // index into device_list
    std::optional<std::string> list_error;      // the device list cannot be read

    Result<std::vector<AudioDevice>> devices() override;
    std::optional<AudioDevice> default_input() override;
    Result<InputConfig> default_input_config(const AudioDevice& device) override;
    Result<std::unique_ptr<AudioStream>> build_input_stream(const AudioDevice& device, const InputConfig& config,
                                                            BlockCallback on_block,
                                                            StreamErrorCallback on_error) override;

    // Hands one block to the running stream; false (nothing delivered) when no
    // stream is started. The stream is not released while a block is delivered.
    bool deliver(const RawBlock& block);
    // Reports an error through the running stream's error callback.
    bool report_stream_error(const std::string& text);

    struct Counts {
        int built = 0;
        int started = 0;
        int released = 0;
        std::optional<std::size_t> last_device;  // index of the device last built
    };
    Counts counts();

private:
    friend class FakeStream;
    void release(std::uint64_t stream);

    std::mutex mutex_;
    // The callbacks of the stream built last. A run that stops and another
    // that starts overlap: the older stream may be released after the newer
    // one is built, and must not take the newer one's callbacks with it.
    BlockCallback on_block_;
    StreamErrorCallback on_error_;
    std::uint64_t newest_ = 0;  // the stream built last, counted from 1
    bool live_ = false;         // the newest stream is started and not released
    Counts counts_;
};

}  // namespace kelvara::audio
