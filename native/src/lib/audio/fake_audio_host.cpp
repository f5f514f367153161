/*
 * Plays scripted devices and failures, and passes test blocks to the callbacks of the stream built
 * last. Each successful build takes the next id and replaces the callbacks; start and release
 * compare their stream's id with the newest, so an older stream cannot switch a newer one on or
 * off. One mutex guards callbacks, ids, live flag and counts, while the device script is read
 * without it.
 */
#include "lib/audio/fake_audio_host.hpp"

namespace kelvara::audio {

// Refers back to the host even in its destructor, so the host must outlive its streams.
class FakeStream final : public AudioStream {
public:
    FakeStream(FakeAudioHost& host, std::uint64_t id, std::optional<std::string> start_error)
        : host_(host), id_(id), start_error_(std::move(start_error)) {}
    ~FakeStream() override { host_.release(id_); }
    Status start() override {
        // A scripted failure is not counted as started, yet the stream still counts as released
        // when destroyed.
        if (start_error_) return Err{*start_error_};
        std::lock_guard<std::mutex> lock(host_.mutex_);
        if (id_ == host_.newest_) host_.live_ = true;
        ++host_.counts_.started;
        return ok_status();
    }

private:
    FakeAudioHost& host_;
    std::uint64_t id_;
    std::optional<std::string> start_error_;
};

Result<std::vector<AudioDevice>> FakeAudioHost::devices() {
    if (list_error) return Err{*list_error};
    std::vector<AudioDevice> out;
    for (std::size_t i = 0; i < device_list.size(); ++i) {
        // The id is the index into device_list, which the configuration and build calls use to
        // find the device again.
        out.push_back({static_cast<int>(i), device_list[i].name, device_list[i].has_input_config});
    }
    return out;
}

std::optional<AudioDevice> FakeAudioHost::default_input() {
    if (!default_device || *default_device >= device_list.size()) return std::nullopt;
    const Device& d = device_list[*default_device];
    return AudioDevice{static_cast<int>(*default_device), d.name, d.has_input_config};
}

Result<InputConfig> FakeAudioHost::default_input_config(const AudioDevice& device) {
    // An id outside the list, such as the default -1, makes at() throw.
    const Device& d = device_list.at(static_cast<std::size_t>(device.id));
    if (d.config_error) return Err{*d.config_error};
    return d.config;
}

Result<std::unique_ptr<AudioStream>> FakeAudioHost::build_input_stream(const AudioDevice& device,
                                                                       const InputConfig& /*config*/,
                                                                       BlockCallback on_block,
                                                                       StreamErrorCallback on_error) {
    const Device& d = device_list.at(static_cast<std::size_t>(device.id));
    // A scripted build failure leaves the previous stream's callbacks and the counts untouched.
    if (d.build_error) return Err{*d.build_error};
    std::lock_guard<std::mutex> lock(mutex_);
    on_block_ = std::move(on_block);
    on_error_ = std::move(on_error);
    live_ = false;  // an older stream still open no longer receives blocks
    ++counts_.built;
    counts_.last_device = static_cast<std::size_t>(device.id);
    return std::unique_ptr<AudioStream>(new FakeStream(*this, ++newest_, d.start_error));
}

bool FakeAudioHost::deliver(const RawBlock& block) {
    // Held during the callback, so a release waits for the block to finish. The callback must not
    // call counts() or destroy the stream, which would lock the same mutex again.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!live_) return false;
    on_block_(block);
    return true;
}

bool FakeAudioHost::report_stream_error(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!live_) return false;
    if (on_error_) on_error_(text);
    return true;
}

void FakeAudioHost::release(std::uint64_t stream) {
    std::lock_guard<std::mutex> lock(mutex_);
    // With streams 1 and 2 built, releasing 1 only raises the count.
    if (stream == newest_) {
        live_ = false;
        on_block_ = nullptr;
        on_error_ = nullptr;
    }
    ++counts_.released;
}

FakeAudioHost::Counts FakeAudioHost::counts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return counts_;
}

}  // namespace kelvara::audio
