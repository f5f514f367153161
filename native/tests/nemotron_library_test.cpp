// The real sherpa-onnx library beside the test binary: it loads, its version
// is checked, our configuration reaches it field by field, and a missing or
// damaged model is refused with the library's answer and no crash.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <fstream>

#include <tolvi/bible.hpp>

#include "lib/build_info.hpp"
#include "lib/nemotron/recognizer.hpp"
#include "lib/log.hpp"
#include "lib/nemotron/probe.hpp"
#include "lib/nemotron/sherpa_library.hpp"
#include "nemotron_test_models.hpp"
#include "shell_temp_dir.hpp"

namespace kelvara {
namespace {

namespace fs = std::filesystem;
using namespace nemotron;

void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(SherpaLibrary, TheLibraryBesideTheBinaryLoadsWithTheVersionOurDeclarationsDescribe) {
    auto lib = sherpa_library();
    ASSERT_TRUE(lib.ok()) << lib.error();
    EXPECT_EQ(lib.value()->version, "2.0.3");
    EXPECT_EQ(sherpa_library_file().filename(), "libsherpa-onnx-c-api.so");
    // The start line and speech_engines follow the loader.
    EXPECT_TRUE(has_streaming_engine());
}

TEST(SherpaLibrary, OtherVersionsAndOtherFilesAreRefusedWithAClearText) {
    EXPECT_TRUE(check_sherpa_version("2.0.3").ok());
    for (const char* v : {"2.0.4", "1.12.1", "2.0.3 ", ""}) {
        const auto r = check_sherpa_version(v);
        ASSERT_FALSE(r.ok()) << v;
        EXPECT_NE(r.error().find("this build needs version 2.0.3"), std::string::npos) << r.error();
    }
    EXPECT_EQ(check_sherpa_version("1.12.1").error(), "sherpa-onnx 1.12.1 found; this build needs version 2.0.3");

    testing::TempDir tmp;
    const auto missing = load_sherpa_library(tmp.path() / "libnothing.so");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().find("cannot load sherpa-onnx: "), std::string::npos);
    EXPECT_NE(missing.error().find("No such file"), std::string::npos) << missing.error();

    write(tmp.path() / "libgarbage.so", "this is not a shared library");
    const auto garbage = load_sherpa_library(tmp.path() / "libgarbage.so");
    ASSERT_FALSE(garbage.ok());
    EXPECT_NE(garbage.error().find("cannot load sherpa-onnx: "), std::string::npos) << garbage.error();

    // A real shared library that is not sherpa-onnx: ONNX Runtime itself.
    // Unloading it loses a few bytes its own start-up allocated; kept mapped
    // here for the life of the test process, so the leak checker at exit
    // judges our code and not that library's unload.
    const auto runtime_file = sherpa_library_file().parent_path() / "libonnxruntime.so";
    ASSERT_NE(::dlopen(runtime_file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE), nullptr) << ::dlerror();
    const auto other = load_sherpa_library(runtime_file);
    ASSERT_FALSE(other.ok());
    EXPECT_NE(other.error().find("has no SherpaOnnxGetVersionStr"), std::string::npos) << other.error();
}

// The hot words from the canonical book list by their rule, independently of
// the list in the engine.
std::string hot_words_by_rule() {
    std::vector<std::string> out;
    for (std::string_view name : tolvi::kCanonicalBookNames) {
        if (name.size() > 2 && name[0] >= '1' && name[0] <= '3' && name[1] == ' ') {
            const std::string bare(name.substr(2));
            if (name[0] != '1') continue;  // the first book of a numbered group stands for all
            if (bare == "John") {
                out.insert(out.end(), {"First John", "1 John", "Second John", "2 John", "Third John", "3 John"});
            } else {
                out.insert(out.end(), {"First " + bare, "1 " + bare, bare, "Second " + bare, "2 " + bare});
            }
            continue;
        }
        out.emplace_back(name);
    }
    out.insert(out.end(), {"Psalm", "Song of Songs", "Revelations"});
    std::string text;
    for (auto& s : out) text += s + "\r\n";
    return text;
}

TEST(NemotronConfig, TheHotWordsAreEveryBookByTheNumberedBookRule) {
    EXPECT_EQ(kHotWords, hot_words_by_rule());
    EXPECT_EQ(kHotWords.size(), 1006u);
    std::size_t lines = 0;
    for (std::size_t p = kHotWords.find("\r\n"); p != std::string_view::npos; p = kHotWords.find("\r\n", p + 2)) {
        ++lines;
    }
    EXPECT_EQ(lines, 93u);
}

TEST(NemotronConfig, EveryFieldOfTheRecognizerConfiguration) {
    testing::TempDir tmp;
    const fs::path dir = tmp.path();
    for (const char* f : {"encoder-b.int8.onnx", "encoder-a.int8.onnx", "decoder.onnx", "tokens.txt", "bpe.vocab"}) {
        write(dir / f, "x");
    }
    const auto rc = recognizer_config(dir);
    const SherpaOnnxOnlineRecognizerConfig& c = rc->config;
    EXPECT_EQ(c.feat_config.sample_rate, 16000);
    EXPECT_EQ(c.feat_config.feature_dim, 80);
    EXPECT_STREQ(c.model_config.transducer.encoder, (dir / "encoder-a.int8.onnx").c_str());
    EXPECT_STREQ(c.model_config.transducer.decoder, (dir / "decoder.onnx").c_str());
    EXPECT_EQ(c.model_config.transducer.joiner, nullptr);  // missing: no value
    EXPECT_EQ(c.model_config.paraformer.encoder, nullptr);
    EXPECT_EQ(c.model_config.paraformer.decoder, nullptr);
    EXPECT_EQ(c.model_config.zipformer2_ctc.model, nullptr);
    EXPECT_EQ(c.model_config.nemo_ctc.model, nullptr);
    EXPECT_EQ(c.model_config.t_one_ctc.model, nullptr);
    EXPECT_STREQ(c.model_config.tokens, (dir / "tokens.txt").c_str());
    EXPECT_EQ(c.model_config.num_threads, 2);
    EXPECT_STREQ(c.model_config.provider, "cpu");
    EXPECT_EQ(c.model_config.debug, 0);
    EXPECT_EQ(c.model_config.model_type, nullptr);
    EXPECT_STREQ(c.model_config.modeling_unit, "bpe");
    EXPECT_STREQ(c.model_config.bpe_vocab, (dir / "bpe.vocab").c_str());
    EXPECT_EQ(c.model_config.tokens_buf, nullptr);
    EXPECT_EQ(c.model_config.tokens_buf_size, 0);
    EXPECT_STREQ(c.decoding_method, "modified_beam_search");
    EXPECT_EQ(c.max_active_paths, 4);
    EXPECT_EQ(c.enable_endpoint, 0);
    EXPECT_EQ(c.rule1_min_trailing_silence, 0.0f);
    EXPECT_EQ(c.rule2_min_trailing_silence, 0.0f);
    EXPECT_EQ(c.rule3_min_utterance_length, 0.0f);
    EXPECT_EQ(c.hotwords_file, nullptr);
    EXPECT_EQ(c.hotwords_score, 1.5f);
    EXPECT_EQ(c.ctc_fst_decoder_config.graph, nullptr);
    EXPECT_EQ(c.ctc_fst_decoder_config.max_active, 4);
    EXPECT_EQ(c.rule_fsts, nullptr);
    EXPECT_EQ(c.rule_fars, nullptr);
    EXPECT_EQ(c.blank_penalty, 0.0f);
    // The buffer's size leaves out the terminating NUL; the bytes are the list.
    ASSERT_EQ(c.hotwords_buf_size, 1006);
    EXPECT_EQ(std::string(c.hotwords_buf, 1006), hot_words_by_rule());
    EXPECT_EQ(c.hr.dict_dir, nullptr);
    EXPECT_EQ(c.hr.lexicon, nullptr);
    EXPECT_EQ(c.hr.rule_fsts, nullptr);
}

TEST(NemotronConfig, TheLibraryReadsOurLayoutFieldByField) {
    // With debug on the library prints the configuration it understood
    // before it checks the files: our values must come back at their names.
    auto lib = sherpa_library();
    ASSERT_TRUE(lib.ok()) << lib.error();
    testing::TempDir tmp;
    auto rc = recognizer_config(tmp.path());
    rc->config.model_config.debug = 1;
    ::testing::internal::CaptureStderr();
    const SherpaOnnxOnlineRecognizer* r = lib.value()->create_recognizer(&rc->config);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, nullptr);
    for (const std::string& want :
         {std::string("sampling_rate=16000"), std::string("feature_dim=80"), std::string("num_threads=2"),
          std::string("provider=\"cpu\""), std::string("modeling_unit=\"bpe\""),
          "bpe_vocab=\"" + (tmp.path() / "bpe.vocab").string() + "\"",
          "tokens=\"" + (tmp.path() / "tokens.txt").string() + "\"", std::string("max_active_paths=4"),
          std::string("decoding_method=\"modified_beam_search\""), std::string("hotwords_score=1.5"),
          std::string("blank_penalty=0"), std::string("enable_endpoint=False"),
          std::string("ctc_fst_decoder_config=OnlineCtcFstDecoderConfig(graph=\"\", max_active=4)"),
          std::string("encoder=\"\", decoder=\"\", joiner=\"\""), std::string("hotwords_file=\"\"")}) {
        EXPECT_NE(printed.find(want), std::string::npos) << want << "\n" << printed;
    }
}

TEST(NemotronRecognizer, AMissingOrDamagedModelIsRefusedWithTheLoadText) {
    testing::TempDir tmp;
    const fs::path empty = tmp.path() / "empty";
    fs::create_directories(empty);
    const fs::path damaged = tmp.path() / "damaged";
    fs::create_directories(damaged);
    for (const char* f : {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx"}) {
        write(damaged / f, std::string(4096, '\x5a'));
    }
    write(damaged / "tokens.txt", "<blk> 0\n\xE2\x96\x81the 1\n");
    write(damaged / "bpe.vocab", "<blk>\t0\n");
    for (const fs::path& folder : {empty, damaged}) {
        const auto r = nemotron_recognizer(folder);
        ASSERT_FALSE(r.ok()) << folder;
        EXPECT_EQ(r.error(), "Could not load the Nemotron speech model.");
    }
}

// Models whose files load as ONNX but are not what the library expects: on
// these sherpa-onnx dereferences a null model (no metadata, an unknown type)
// or exits the process (a known type with fields missing). The program must
// refuse them and stay up.
TEST(NemotronRecognizer, AModelTheLibraryCannotUseIsRefusedAndTheProgramStaysUp) {
    testing::TempDir tmp;
    log_testing::set_log_path(tmp.path() / "kelvara.log");
    struct Case {
        const char* name;
        std::string onnx;
        const char* logged;  // what the check found, as the log says it
    };
    const std::string zipformer = testing::tiny_onnx_model({{"model_type", "zipformer2"}});
    const std::vector<Case> cases = {
        {"no-metadata", testing::tiny_onnx_model({}), "the library crashed on the model (signal SIGSEGV)"},
        {"unknown-type", testing::tiny_onnx_model({{"model_type", "nemo_transducer"}}),
         "the library crashed on the model (signal SIGSEGV)"},
        {"fields-missing", zipformer, "the library ended the model check with exit code 255"},
        {"conformer-fields-missing", testing::tiny_onnx_model({{"model_type", "conformer"}}),
         "the library ended the model check with exit code 255"},
        {"truncated", zipformer.substr(0, zipformer.size() / 2), "the library refused the model"},
        {"empty", "", "the library refused the model"},
    };
    for (const Case& c : cases) {
        const fs::path folder = tmp.path() / c.name;
        testing::write_nemotron_folder(folder, c.onnx);
        const unsigned runs = probe_runs();
        const auto r = nemotron_recognizer(folder);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error(), "Could not load the Nemotron speech model.") << c.name;
        EXPECT_EQ(probe_runs(), runs + 1) << c.name;
        // Asked again with the same files: the verdict is remembered.
        const auto again = nemotron_recognizer(folder);
        ASSERT_FALSE(again.ok());
        EXPECT_EQ(again.error(), "Could not load the Nemotron speech model.");
        EXPECT_EQ(probe_runs(), runs + 1) << c.name;
        const std::string log = read(tmp.path() / "kelvara.log");
        EXPECT_NE(log.find("ERROR Nemotron model check failed for " + folder.string() + ": " + c.logged),
                  std::string::npos)
            << c.name << "\n" << log;
    }
    // The library's own words reach the log, not only the exit.
    EXPECT_NE(read(tmp.path() / "kelvara.log").find("does not exist in the metadata"), std::string::npos);
    log_testing::set_log_path(std::nullopt);
}

TEST(NemotronProbe, TheVerdictFollowsTheCheckAndIsKeptUntilAFileChanges) {
    testing::TempDir tmp;
    const fs::path folder = tmp.path() / "model";
    testing::write_nemotron_folder(folder, "x");
    const auto rc = recognizer_config(folder);
    EXPECT_EQ(check_arguments(*rc),
              (std::vector<std::string>{(folder / "encoder.int8.onnx").string(), (folder / "decoder.int8.onnx").string(),
                                        (folder / "joiner.int8.onnx").string(), (folder / "tokens.txt").string(),
                                        (folder / "bpe.vocab").string()}));

    const unsigned runs = probe_runs();
    EXPECT_TRUE(checked_recognizer(folder, *rc, ProbeOptions{"/bin/true", std::chrono::seconds(10)}).ok());
    // Remembered: the program is not asked again (it would now refuse).
    EXPECT_TRUE(checked_recognizer(folder, *rc, ProbeOptions{"/bin/false", std::chrono::seconds(10)}).ok());
    EXPECT_EQ(probe_runs(), runs + 1);
    // A file that changed is checked again.
    write(folder / "joiner.int8.onnx", "changed");
    const auto changed = checked_recognizer(folder, *rc, ProbeOptions{"/bin/false", std::chrono::seconds(10)});
    ASSERT_FALSE(changed.ok());
    EXPECT_EQ(changed.error(), "the library ended the model check with exit code 1");
    EXPECT_EQ(probe_runs(), runs + 2);

    // A check that cannot start refuses the model but is tried again next time.
    const fs::path other = tmp.path() / "other";
    testing::write_nemotron_folder(other, "x");
    const auto rc2 = recognizer_config(other);
    const ProbeOptions missing{tmp.path() / "no-such-program", std::chrono::seconds(10)};
    const auto not_started = checked_recognizer(other, *rc2, missing);
    ASSERT_FALSE(not_started.ok());
    EXPECT_EQ(not_started.error().rfind("the model check could not be started: ", 0), 0u) << not_started.error();
    EXPECT_TRUE(checked_recognizer(other, *rc2, ProbeOptions{"/bin/true", std::chrono::seconds(10)}).ok());

    // A check that hangs is ended and counts as a refusal.
    const fs::path slow = tmp.path() / "slow";
    testing::write_nemotron_folder(slow, "x");
    write(tmp.path() / "hang.sh", "#!/bin/sh\nexec sleep 30\n");
    fs::permissions(tmp.path() / "hang.sh", fs::perms::owner_all);
    const auto hung = probe_recognizer(*recognizer_config(slow), ProbeOptions{tmp.path() / "hang.sh", std::chrono::milliseconds(200)});
    ASSERT_FALSE(hung.ok());
    EXPECT_EQ(hung.error().rfind("the model check did not finish within 200 ms", 0), 0u) << hung.error();
}

TEST(NemotronProbe, TheCheckProgramLivesBesideTheExecutableAndTheLibrary) {
    EXPECT_EQ(check_program_file().parent_path(), sherpa_library_file().parent_path());
    EXPECT_TRUE(fs::exists(check_program_file())) << check_program_file();
}

}  // namespace
}  // namespace kelvara
