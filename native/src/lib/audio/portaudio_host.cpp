// PortAudio behind the AudioHost seam. PortAudio's set-up calls are not
// thread-safe, so every call except the stream callback runs under one
// process-wide mutex. Each operation initialises PortAudio and terminates it
// again (the library counts), so a device plugged in later is listed on the
// next call; a stream keeps its own initialisation until it is released.
#include <portaudio.h>

#include <cmath>
#include <cstring>
#include <exception>
#include <mutex>

#include "lib/audio/audio_host.hpp"

namespace kelvara::audio {

namespace {

std::mutex& pa_mutex() {
    static auto* m = new std::mutex();  // leaked: streams may be released during exit
    return *m;
}

// Holds one PortAudio initialisation for the current scope.
class PaInit {
public:
    PaInit() : err_(Pa_Initialize()) {}
    ~PaInit() {
        if (err_ == paNoError && !kept_) Pa_Terminate();
    }
    PaInit(const PaInit&) = delete;
    PaInit& operator=(const PaInit&) = delete;
    bool ok() const noexcept { return err_ == paNoError; }
    std::string error() const { return Pa_GetErrorText(err_); }
    void keep() noexcept { kept_ = true; }  // handed over to a stream

private:
    PaError err_;
    bool kept_ = false;
};

// Virtual ALSA devices ("default", "pulse", plug chains) claim dozens of
// channels; asking for that many only multiplies the work of the mix.
constexpr int kMaxNativeChannels = 8;

bool is_default_host_device(const PaDeviceInfo* info) {
    return info != nullptr && info->hostApi == Pa_GetDefaultHostApi();
}

AudioDevice describe(PaDeviceIndex i, const PaDeviceInfo* info) {
    AudioDevice d;
    d.id = i;
    if (info->name != nullptr) d.name = std::string(info->name);
    d.has_input_config = info->maxInputChannels > 0;
    return d;
}

// The index of `device` in the current list: its own index when the name
// still matches, else the first input device of that name.
PaDeviceIndex resolve(const AudioDevice& device) {
    const PaDeviceIndex count = Pa_GetDeviceCount();
    auto same = [&](PaDeviceIndex i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (info == nullptr || !is_default_host_device(info) || info->maxInputChannels <= 0) return false;
        if (!device.name) return info->name == nullptr;
        return info->name != nullptr && std::strcmp(info->name, device.name->c_str()) == 0;
    };
    if (device.id >= 0 && device.id < count && same(device.id)) return device.id;
    for (PaDeviceIndex i = 0; i < count; ++i) {
        if (same(i)) return i;
    }
    return paNoDevice;
}

struct CallbackContext {
    BlockCallback on_block;
    int channels = 0;
};

int pa_callback(const void* input, void* /*output*/, unsigned long frames,
                const PaStreamCallbackTimeInfo* /*time*/, PaStreamCallbackFlags /*flags*/, void* user) {
    // Overflow flags are stream errors, which capture ignores.
    auto* ctx = static_cast<CallbackContext*>(user);
    if (input == nullptr) return paContinue;
    try {
        const std::span<const float> block(static_cast<const float*>(input),
                                           static_cast<std::size_t>(frames) * static_cast<std::size_t>(ctx->channels));
        ctx->on_block(RawBlock(block));
    } catch (...) {
        // Nothing may unwind into the driver's thread; the block is lost.
    }
    return paContinue;
}

class PaStreamHandle final : public AudioStream {
public:
    PaStreamHandle(PaStream* s, std::unique_ptr<CallbackContext> ctx) : stream_(s), ctx_(std::move(ctx)) {}
    ~PaStreamHandle() override {
        std::lock_guard<std::mutex> lock(pa_mutex());
        if (started_) Pa_StopStream(stream_);  // returns once the callback has finished
        Pa_CloseStream(stream_);
        Pa_Terminate();  // the initialisation this stream kept
    }
    Status start() override {
        std::lock_guard<std::mutex> lock(pa_mutex());
        const PaError err = Pa_StartStream(stream_);
        if (err != paNoError) return Err{Pa_GetErrorText(err)};
        started_ = true;
        return ok_status();
    }

private:
    PaStream* stream_;
    std::unique_ptr<CallbackContext> ctx_;
    bool started_ = false;
};

class PortAudioHost final : public AudioHost {
public:
    Result<std::vector<AudioDevice>> devices() override {
        std::lock_guard<std::mutex> lock(pa_mutex());
        PaInit init;
        if (!init.ok()) return Err{init.error()};
        const PaDeviceIndex count = Pa_GetDeviceCount();
        if (count < 0) return Err{Pa_GetErrorText(count)};
        std::vector<AudioDevice> out;
        for (PaDeviceIndex i = 0; i < count; ++i) {
            const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
            if (is_default_host_device(info)) out.push_back(describe(i, info));
        }
        return out;
    }

    std::optional<AudioDevice> default_input() override {
        std::lock_guard<std::mutex> lock(pa_mutex());
        PaInit init;
        if (!init.ok()) return std::nullopt;
        const PaHostApiInfo* api = Pa_GetHostApiInfo(Pa_GetDefaultHostApi());
        if (api == nullptr || api->defaultInputDevice == paNoDevice) return std::nullopt;
        const PaDeviceInfo* info = Pa_GetDeviceInfo(api->defaultInputDevice);
        if (info == nullptr) return std::nullopt;
        return describe(api->defaultInputDevice, info);
    }

    Result<InputConfig> default_input_config(const AudioDevice& device) override {
        std::lock_guard<std::mutex> lock(pa_mutex());
        PaInit init;
        if (!init.ok()) return Err{init.error()};
        const PaDeviceIndex i = resolve(device);
        if (i == paNoDevice) return Err{Pa_GetErrorText(paInvalidDevice)};
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        InputConfig c;
        c.channels = static_cast<std::uint16_t>(
            info->maxInputChannels <= kMaxNativeChannels ? info->maxInputChannels : 2);
        c.sample_rate = static_cast<std::uint32_t>(std::lround(info->defaultSampleRate));
        // PortAudio converts whatever the hardware gives to the format asked for.
        c.format = SampleFormat::F32;
        const PaStreamParameters p{i, c.channels, paFloat32, info->defaultLowInputLatency, nullptr};
        const PaError err = Pa_IsFormatSupported(&p, nullptr, info->defaultSampleRate);
        if (err != paFormatIsSupported) return Err{Pa_GetErrorText(err)};
        return c;
    }

    Result<std::unique_ptr<AudioStream>> build_input_stream(const AudioDevice& device, const InputConfig& config,
                                                            BlockCallback on_block,
                                                            StreamErrorCallback /*on_error*/) override {
        if (config.format != SampleFormat::F32) return Err{Pa_GetErrorText(paSampleFormatNotSupported)};
        std::lock_guard<std::mutex> lock(pa_mutex());
        PaInit init;
        if (!init.ok()) return Err{init.error()};
        const PaDeviceIndex i = resolve(device);
        if (i == paNoDevice) return Err{Pa_GetErrorText(paInvalidDevice)};
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        auto ctx = std::make_unique<CallbackContext>();
        ctx->on_block = std::move(on_block);
        ctx->channels = config.channels;
        const PaStreamParameters p{i, config.channels, paFloat32, info->defaultLowInputLatency, nullptr};
        PaStream* stream = nullptr;
        const PaError err = Pa_OpenStream(&stream, &p, nullptr, static_cast<double>(config.sample_rate),
                                          paFramesPerBufferUnspecified, paNoFlag, &pa_callback, ctx.get());
        if (err != paNoError) return Err{Pa_GetErrorText(err)};
        init.keep();
        return std::unique_ptr<AudioStream>(new PaStreamHandle(stream, std::move(ctx)));
    }
};

}  // namespace

AudioHost& system_audio_host() {
    static auto* host = new PortAudioHost();  // leaked: capture threads may run during exit
    return *host;
}

}  // namespace kelvara::audio
