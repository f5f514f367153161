// A scripted audio host for tests: its devices, their default configurations
// and the steps that fail are set up front; the test plays blocks into the
// stream that capture built, from any thread.
#pragma once

#include <cstddef>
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
    void release();

    std::mutex mutex_;
    BlockCallback on_block_;
    StreamErrorCallback on_error_;
    bool live_ = false;  // a stream is started and not released
    Counts counts_;
};

}  // namespace kelvara::audio
