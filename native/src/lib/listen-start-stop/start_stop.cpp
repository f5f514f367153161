/*
 * Starts and stops a listening run: one thread captures audio, another recognizes it, and both
 * share the listen state. A start first makes the engine named by the model id ready, then empties
 * the sample buffer, raises the running flag, takes a new generation number, opens the recording
 * and launches the two threads with that number. A stop clears the flag, advances the generation
 * and closes the recording without joining the threads. Loaded local models stay cached between
 * runs, so starting again with the same id skips the load.
 */
#include "lib/listen-start-stop/start_stop.hpp"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include <tolvi/utf8.hpp>

#include "lib/audio/capture.hpp"
#include "lib/listen/events.hpp"
#include "lib/log.hpp"
#include "lib/models/model_download.hpp"
#include "lib/models/model_paths.hpp"
#include "lib/secrets/deepgram_key.hpp"
#include "lib/session/recorder.hpp"
#include "lib/session/session_commands.hpp"
#include "lib/session/session_files.hpp"
#include "lib/task_runtime.hpp"
#include "lib/whisper/whisper_loop.hpp"

namespace kelvara::listen {

namespace fs = std::filesystem;

namespace {

// The capture and recognizer threads of every run: owned, so that a stop
// followed by wait_for_listening_threads leaves nothing running.
ThreadSet& listening_threads() {
    // Allocated with new and never deleted, so no destructor of the set runs at exit while a
    // thread may still be in it.
    static auto* set = new ThreadSet();  // process-wide, like the state the threads share
    return *set;
}

// The Whisper engine made ready: the cached model when it is the one asked
// for, else the file checked and loaded. Errors leave the cache as it was.
Status prepare_whisper(ListenState& state, const std::string& model, const ListeningDeps& deps) {
    const std::string not_downloaded(listen_text::kNotDownloaded);
    // The id becomes part of a file name: only plain names can be models.
    if (!models::is_plain_model_id(model)) return Err{not_downloaded};
    const fs::path path = deps.model_path ? deps.model_path(model) : models::model_path(model);
    std::error_code ec;
    (void)fs::status(path, ec);
    // A missing file sets ec just as an unreadable path does, so both get the same text. This runs
    // before the cache is looked at: a model already in memory is refused too once its file is
    // gone.
    if (ec) return Err{not_downloaded};

    // Held until the function returns, load included, so a second caller waits here and then finds
    // the model cached. The model name has its own lock, taken inside this one and only for a
    // single expression; keep that order.
    auto ctx = state.whisper_context.lock();
    const bool same = *state.whisper_model.lock() == model;
    if (same && *ctx) return ok_status();

    // Placed after the cache hit, so a repeated start with the same model skips this test, the
    // file check and the load.
    if (!tolvi::unicode::is_valid_utf8(path.native())) return Err{std::string(listen_text::kBadModelPath)};
    // A damaged file is undefined behaviour inside the library: it counts as
    // not downloaded (loading the model again replaces it).
    if (auto check = whisper::check_whisper_model_file(path, whisper::published_whisper_sha1(model)); !check.ok()) {
        write_log(LogLevel::Warn, "whisper model " + model + " cannot be used: " + check.error());
        return Err{not_downloaded};
    }
    auto loaded = deps.load_whisper ? deps.load_whisper(path) : whisper::load_whisper_model(path);
    // The previous model stays cached until the assignment below, so a failed load leaves it
    // usable, and a switch can have both models in memory for a while.
    if (!loaded.ok()) return Err{loaded.error()};
    *ctx = std::move(loaded).value();
    *state.whisper_model.lock() = model;
    return ok_status();
}

// The Nemotron engine made ready: the cached recognizer when it was built for
// this id, else one built from the model folder and cached in place of the
// previous one. The cache stays locked while building, so two starts never
// build the same recognizer twice. Errors leave the cache as it was.
Result<std::shared_ptr<nemotron::StreamingRecognizer>> prepare_nemotron(std::string_view folder_name,
                                                                        const std::string& model,
                                                                        const ListeningDeps& deps) {
    // Only the directory of the model path matters here: /data/models/x.bin with folder name f
    // gives /data/models/f.
    const fs::path models = (deps.model_path ? deps.model_path(model) : models::model_path(model)).parent_path();
    const fs::path folder = models / folder_name;
    // Checked before the cache, so a recognizer already in memory is still refused when its files
    // are no longer in order.
    if (!models::nemotron_model_files_ok(folder)) return Err{std::string(listen_text::kNotDownloaded)};
    auto cache = nemotron::nemotron_cache().lock();
    if (*cache && (*cache)->id == model) return (*cache)->recognizer;
    write_log(LogLevel::Info, "Loading Nemotron from " + folder.string());
    auto built = deps.load_nemotron ? deps.load_nemotron(folder) : nemotron::nemotron_recognizer(folder);
    if (!built.ok()) {
        write_log(LogLevel::Error, "Nemotron load failed: " + built.error());
        return Err{built.error()};
    }
    write_log(LogLevel::Info, "Nemotron loaded");
    *cache = nemotron::CachedRecognizer{model, built.value()};
    // Cache and caller share ownership, so replacing the cache entry later does not destroy a
    // recognizer that a run still holds.
    return built.value();
}

}  // namespace

// Returns nothing because a recording that cannot be opened does not stop the run: the failure
// becomes a status line and listening goes on.
void begin_session_recording(HostServices& host, std::uint64_t base, std::string_view session_name,
                             const std::optional<std::string>& continue_session, const ListeningDeps& deps) {
    const std::optional<fs::path> sessions = deps.sessions_dir ? deps.sessions_dir() : session::sessions_dir();
    // Having no sessions folder means recording is off, so neither event is sent.
    if (!sessions) return;
    std::error_code ec;
    // ec only keeps a filesystem error from throwing; it is not examined, and what gets reported
    // is the result of start_recording.
    fs::create_directories(*sessions, ec);
    std::optional<fs::path> cont;
    if (continue_session) cont = fs::path(*continue_session);
    auto folder = session::start_recording(*sessions, session_name, base, cont);
    if (folder.ok()) {
        // A path may hold bytes that are not UTF-8, which JSON text cannot carry, so they are
        // replaced before the event is sent.
        host.emit(event::kSessionDir, tolvi::unicode::to_valid_utf8(folder.value().native()));
    } else {
        emit_listen_status(host, std::string(listen_text::kNoRecording) + folder.error());
    }
}

Result<std::string> start_listening(HostServices& host, const std::shared_ptr<ListenState>& state,
                                    const StartListening& req, const ListeningDeps& deps) {
    const std::string name = req.session_name.value_or("session");
    // A second start leaves the current run as it is, even when it names another model or device,
    // and answers with a value, not an error.
    if (state->running.load()) return std::string(listen_text::kAlready);

    // Which of these two gets filled decides the recognizer thread below; with both empty the run
    // uses Whisper, whose model stays in the shared state instead of a local.
    std::shared_ptr<nemotron::StreamingRecognizer> recognizer;
    std::optional<secrets::SecretText> key;
    if (req.model == models::kDeepgramModel) {
        key = deps.deepgram_key ? deps.deepgram_key() : secrets::load_deepgram_key();
        if (!key) return Err{std::string(listen_text::kNoDeepgramKey)};
    } else if (const auto folder = models::nemotron_model_folder(req.model)) {
        auto ready = prepare_nemotron(*folder, req.model, deps);
        if (!ready.ok()) return Err{ready.error()};
        recognizer = std::move(ready).value();
    } else if (auto ready = prepare_whisper(*state, req.model, deps); !ready.ok()) {
        return Err{ready.error()};
    }

    // The engine is ready by now, so a refused model or missing key has returned without touching
    // the buffer, the flag or the generation.
    state->samples.lock()->clear();
    state->running.exchange(true);
    // fetch_add answers the old value, hence the + 1: from 4, g becomes 5. A stop then moves the
    // counter to 6, and threads holding 5 no longer match it.
    const std::uint64_t g = state->generation.fetch_add(1) + 1;
    begin_session_recording(host, state->received.load(), name, req.continue_session, deps);

    // The threads keep references to host, audio and clock after this call returns, so objects
    // passed in through deps must outlive the run.
    audio::AudioHost& audio = deps.audio != nullptr ? *deps.audio : audio::system_audio_host();
    Clock& clock = deps.clock != nullptr ? *deps.clock : steady_clock_seam();
    whisper::WhisperLoopDeps loop;
    if (deps.make_decoder) loop.make_decoder = deps.make_decoder;
    loop.clock = &clock;
    try {
        listening_threads().start([&host, &audio, &clock, device = req.device, state, g] {
            audio::capture_thread(host, audio, device, state, g, clock);
        });
        if (key) {
            deepgram::StreamDeps dd;
            dd.clock = &clock;
            dd.record = deps.record;
            if (deps.deepgram_endpoint) dd.endpoint = *deps.deepgram_endpoint;
            // The key is moved into the closure and from there into the thread function, which
            // needs a mutable lambda and makes the closure good for one call.
            listening_threads().start([&host, state, g, key = std::move(*key), dd]() mutable {
                deepgram::deepgram_stream_thread(host, state, g, std::move(key), std::move(dd));
            });
        } else if (recognizer) {
            nemotron::StreamThreadDeps nd;
            nd.clock = &clock;
            nd.record = deps.record;
            listening_threads().start([&host, state, g, recognizer, nd] {
                nemotron::nemotron_stream_thread(host, state, g, recognizer, nd);
            });
        } else {
            listening_threads().start(
                [&host, state, g, loop] { whisper::whisper_loop(host, state, whisper::kWhisperSegmenterConfig, g, loop); });
        }
    } catch (const std::system_error& e) {
        // Without its threads the run would look alive and do nothing: undo it.
        state->running.exchange(false);
        // The capture thread may already be running when the second start fails; moving the
        // generation past g, with the flag cleared, gives it the same signal as a stop.
        state->generation.fetch_add(1);
        session::finish_recording(std::nullopt);
        write_log(LogLevel::Error, std::string("cannot start the listening threads: ") + e.what());
        return Err{std::string(listen_text::kCannotStart) + e.what()};
    }
    return std::string(listen_text::kStarted);
}

// Does not check for an active run: called while idle it still advances the generation, and the
// answer is none unless finish_recording yields a folder.
std::optional<std::string> stop_listening(ListenState& state, std::optional<std::string> summary) {
    state.running.exchange(false);
    state.generation.fetch_add(1);
    auto folder = session::finish_recording(std::move(summary));
    if (!folder) return std::nullopt;
    return tolvi::unicode::to_valid_utf8(folder->native());
}

// Does not ask the threads to end, so call stop_listening first; otherwise an active run can use
// up the whole timeout.
bool wait_for_listening_threads(std::chrono::milliseconds timeout) {
    return listening_threads().join_all(timeout);
}

// The start row keeps a reference to audio, which must therefore outlive the table and the threads
// of each run.
void register_listening_commands(CommandTable& table, audio::AudioHost& audio) {
    using namespace args;
    // Ordered, like the stop row, because start_listening tests the running flag and sets it in
    // separate steps: calls served one after the other cannot slip in between.
    table.add({"start_listening", RunMode::Ordered, "string", kMayFail},
              params(app(), state<ListenState>("ListenState"), opt_text("device"), text("model"),
                     opt_text("sessionName"), opt_text("continueSession")),
              [&audio](CommandContext& ctx, ListenState& st, std::optional<std::string> device, std::string model,
                       std::optional<std::string> session, std::optional<std::string> cont) -> Result<std::string> {
                  // The registered state lives as long as the process; the
                  // threads share it without owning it.
                  std::shared_ptr<ListenState> shared(std::shared_ptr<ListenState>{}, &st);
                  ListeningDeps deps;
                  deps.audio = &audio;
                  return start_listening(ctx.host(), shared,
                                         StartListening{std::move(device), std::move(model), std::move(session),
                                                        std::move(cont)},
                                         deps);
              });
    table.add({"stop_listening", RunMode::Ordered, "string | null", kNeverFails},
              params(state<ListenState>("ListenState"), opt_text("summary")),
              [](ListenState& st, std::optional<std::string> summary) {
                  return stop_listening(st, std::move(summary));
              });
    models::register_model_commands(table);
}

}  // namespace kelvara::listen
