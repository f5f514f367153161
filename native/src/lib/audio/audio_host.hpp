// The audio-device layer as the capture needs it: the input devices of the
// default host, the default input and its default configuration, and a running
// input stream that hands blocks to a callback on the library's own thread.
// PortAudio implements it in the application; tests script a fake.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "lib/result.hpp"

namespace kelvara::audio {

enum class SampleFormat : std::uint8_t { F32, I16, U16, Other };

struct InputConfig {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    SampleFormat format = SampleFormat::F32;
};

// One device as the host lists it. `id` is the host's own handle.
struct AudioDevice {
    int id = -1;
    std::optional<std::string> name;  // none when the name cannot be read
    bool has_input_config = false;    // offers at least one input configuration
};

// One interleaved block, in the stream's sample format.
using RawBlock = std::variant<std::span<const float>, std::span<const std::int16_t>,
                              std::span<const std::uint16_t>>;

using BlockCallback = std::function<void(const RawBlock&)>;
using StreamErrorCallback = std::function<void(const std::string&)>;

// A built input stream. Destroying it stops and releases it; after that no
// callback of it runs.
class AudioStream {
public:
    virtual ~AudioStream() = default;
    virtual Status start() = 0;
};

class AudioHost {
public:
    virtual ~AudioHost() = default;
    // Every device of the default host in the host's order; an error when the
    // list cannot be read.
    virtual Result<std::vector<AudioDevice>> devices() = 0;
    virtual std::optional<AudioDevice> default_input() = 0;
    virtual Result<InputConfig> default_input_config(const AudioDevice& device) = 0;
    // Builds (does not start) a stream with the configuration's channels, rate
    // and format and the device's default buffer size.
    virtual Result<std::unique_ptr<AudioStream>> build_input_stream(const AudioDevice& device,
                                                                    const InputConfig& config,
                                                                    BlockCallback on_block,
                                                                    StreamErrorCallback on_error) = 0;
};

// The application's host (PortAudio over ALSA, PulseAudio through ALSA).
// Created on first use and never destroyed.
AudioHost& system_audio_host();

}  // namespace kelvara::audio
