// Speech-model downloads against an HTTPS server inside the test.
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <cctype>
#include <fstream>
#include <thread>

#include "lib/log.hpp"
#include "lib/models/http_download.hpp"
#include "lib/models/model_download.hpp"
#include "lib/models/model_paths.hpp"
#include "models_test_server.hpp"
#include "shell_temp_dir.hpp"
#include "shell_test_host.hpp"
#include "whisper_test_model.hpp"

namespace kelvara::models {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using testing::HttpsConn;
using testing::HttpsRequest;

// Initialised at namespace scope so that the variable is set before main starts a test. It tells
// ggml not to produce a backtrace when it aborts.
const bool kNoBacktrace = [] { return ::setenv("GGML_NO_BACKTRACE", "1", 1) == 0; }();

// A file that cannot be opened reads as an empty text and does not throw, so a missing file shows
// up as a failed comparison in the calling test.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Read once on first use and never freed, so the reference stays valid for server handlers and for
// code that still runs while the program exits.
const std::string& tiny_model_bytes() {
    static const std::string* b = new std::string(read_file(testing::tiny_whisper_model()));
    return *b;
}

// The same name serves three purposes in these tests: the archive's name on the server, the top
// folder inside the archive and the folder the model is unpacked into.
constexpr const char* kNemotronFolder = "sherpa-onnx-nemotron-3.5-asr-streaming-0.6b-160ms-int8-2026-06-11";

// One archive member. The content is written for File entries only, and link is the target of a
// Symlink or Hardlink entry.
struct Entry {
    enum Type { File, Dir, Symlink, Hardlink };
    Entry(std::string n, std::string c, Type t = File, std::string l = {})
        : name(std::move(n)), content(std::move(c)), type(t), link(std::move(l)) {}
    std::string name;
    std::string content;
    Type type;
    std::string link;
};

// Writes the entries in the given order as a bzip2-compressed tar file. The function returns void
// because ASSERT needs that; a failed ASSERT leaves this function but not the calling test.
void make_archive(const fs::path& out, const std::vector<Entry>& entries) {
    archive* a = archive_write_new();
    archive_write_add_filter_bzip2(a);
    archive_write_set_format_pax_restricted(a);
    ASSERT_EQ(archive_write_open_filename(a, out.c_str()), ARCHIVE_OK);
    for (const Entry& e : entries) {
        archive_entry* en = archive_entry_new();
        archive_entry_set_pathname(en, e.name.c_str());
        archive_entry_set_perm(en, e.type == Entry::Dir ? 0755 : 0644);
        // A fixed time, so that a test can check that unpacking restores it.
        archive_entry_set_mtime(en, 1700000000, 0);
        switch (e.type) {
            case Entry::File:
                archive_entry_set_filetype(en, AE_IFREG);
                // The size is part of the tar header, so it has to be known before the header is
                // written. The other types carry no data.
                archive_entry_set_size(en, static_cast<la_int64_t>(e.content.size()));
                break;
            case Entry::Dir: archive_entry_set_filetype(en, AE_IFDIR); break;
            case Entry::Symlink:
                archive_entry_set_filetype(en, AE_IFLNK);
                archive_entry_set_symlink(en, e.link.c_str());
                break;
            case Entry::Hardlink:
                // A tar hard link is a regular entry without data that names its target; setting
                // the target is what makes it a link.
                archive_entry_set_filetype(en, AE_IFREG);
                archive_entry_set_hardlink(en, e.link.c_str());
                break;
        }
        archive_write_header(a, en);
        if (e.type == Entry::File && !e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
        archive_entry_free(en);
    }
    // Closing writes the end of the archive and flushes the compressor. Until then the file on
    // disk is not complete.
    archive_write_close(a);
    archive_write_free(a);
}

// The folder entry comes first, then the five files. The contents are a few bytes of text, which
// is enough for nemotron_model_files_ok; the tests that need a defective archive remove or add
// entries in this list.
std::vector<Entry> complete_model(const std::string& top = kNemotronFolder) {
    return {{top, "", Entry::Dir},
            {top + "/encoder.int8.onnx", "enc"},
            {top + "/decoder.int8.onnx", "dec"},
            {top + "/joiner.int8.onnx", "join"},
            {top + "/tokens.txt", "a 0\nb 1\n"},
            {top + "/bpe.vocab", "vocab"}};
}

// Gives each test its own temporary folder, HTTPS server and event-recording host, with the
// download sources pointed at that server. Tests set up routes, run a download and then compare
// the recorded events, the files under models and the log.
class ModelDownloads : public ::testing::Test {
protected:
    // Some tests call this again inside a loop to restore the sources after a case has changed
    // them. It does not empty the models folder or touch the clock and digest settings in deps.
    void SetUp() override {
        log_testing::set_log_path(tmp.path() / "kelvara.log");
        deps.sources.whisper_base = server.base() + "whisper/";
        deps.sources.nemotron_base = server.base() + "sherpa/";
        deps.sources.ca_file = server.ca_file();
        deps.models = models;
        // The flag is read when the function is called, so a test can change key_stored between
        // two requests.
        deps.has_deepgram_key = [this] { return key_stored; };
    }
    void TearDown() override {
        // Downloads started through ensure_model run in the background and use the host and the
        // server. They must end before these members are destroyed.
        EXPECT_TRUE(wait_for_model_downloads(30s));
        log_testing::set_log_path(std::nullopt);
    }

    std::string log_text() { return read_file(tmp.path() / "kelvara.log"); }

    std::vector<std::pair<std::string, Json>> events() { return host.events(); }
    // The payloads of the progress events in the order they were sent. Status changes such as
    // downloading, unpacking and error travel under the same event name as the byte counts.
    std::vector<Json> progress() {
        std::vector<Json> out;
        for (auto& [n, p] : host.events()) {
            if (n == "model-progress") out.push_back(p);
        }
        return out;
    }
    // The payload of a ready event is a plain text, not an object, hence the separate helper.
    std::vector<std::string> ready() {
        std::vector<std::string> out;
        for (auto& [n, p] : host.events()) {
            if (n == "model-ready") out.push_back(p.get<std::string>());
        }
        return out;
    }

    // The body and headers are captured by value because the handler runs later, when the caller's
    // arguments may be gone.
    void serve_model(const std::string& id, const std::string& body, std::vector<std::string> headers = {}) {
        server.route("/whisper/resolve/main/ggml-" + id + ".bin",
                     [body, headers](const HttpsRequest&, HttpsConn& c) { c.respond(200, body, headers); });
    }

    // The order of these members matters: models and server are initialised from tmp, and since
    // members are destroyed in reverse, the folder outlives the server that uses it.
    testing::TempDir tmp;
    fs::path models = tmp.path() / "models";
    testing::TestHttpsServer server{tmp.path()};
    testing::TestHost host;
    ModelDeps deps;
    bool key_stored = false;
};

// ---------------------------------------------------------------------------
// Whisper

TEST_F(ModelDownloads, APresentModelIsReadyWithoutAnyRequest) {
    fs::create_directories(models);
    fs::copy_file(testing::tiny_whisper_model(), models / "ggml-fixture.bin");
    whisper_model_download(host, "fixture", deps);
    // Ready is the one event. Not even a downloading status may be sent for a model that is
    // already there.
    EXPECT_EQ(events(), (std::vector<std::pair<std::string, Json>>{{"model-ready", "fixture"}}));
    EXPECT_EQ(server.hits("/whisper/resolve/main/ggml-fixture.bin"), 0);
}

TEST_F(ModelDownloads, ADamagedPresentModelIsFetchedAgain) {
    fs::create_directories(models);
    // The file has the right name but holds just the first 1,000,000 bytes, so being present is
    // not enough: the content has to pass the check too.
    std::ofstream(models / "ggml-fixture.bin", std::ios::binary) << tiny_model_bytes().substr(0, 1000000);
    serve_model("fixture", tiny_model_bytes());
    whisper_model_download(host, "fixture", deps);
    EXPECT_EQ(ready(), std::vector<std::string>{"fixture"});
    EXPECT_EQ(read_file(models / "ggml-fixture.bin"), tiny_model_bytes());
}

TEST_F(ModelDownloads, AWhisperDownloadReportsEveryFourMebibytesThenIsReady) {
    serve_model("fixture", tiny_model_bytes());
    whisper_model_download(host, "fixture", deps);
    const auto p = progress();
    const std::uint64_t size = tiny_model_bytes().size();
    // One downloading status and one byte count: the test model is larger than 4 MiB but ends
    // before a second report is due.
    ASSERT_EQ(p.size(), 2u) << Json(p).dump();
    EXPECT_EQ(p[0], (Json{{"status", "downloading"}, {"model", "fixture"}}));
    EXPECT_EQ(p[1]["status"], "progress");
    // The report comes with the piece that reaches the 4 MiB mark, so the count may lie beyond the
    // mark, but by less than one piece.
    EXPECT_GE(p[1]["loaded"].get<std::uint64_t>(), 4194304u);
    EXPECT_LT(p[1]["loaded"].get<std::uint64_t>(), 4194304u + kWhisperPiece);
    EXPECT_EQ(p[1]["total"], size);
    EXPECT_EQ(ready(), std::vector<std::string>{"fixture"});
    EXPECT_EQ(read_file(models / "ggml-fixture.bin"), tiny_model_bytes());
    // The download is written to the .part name first; after success just the .bin file remains.
    EXPECT_FALSE(fs::exists(models / "ggml-fixture.part"));
}

TEST_F(ModelDownloads, ExactlyFourMebibytesGiveOneProgressAtTheEnd) {
    // Not a model, so it fails the check after the transfer; the progress rule
    // is what this shows.
    serve_model("blob", std::string(4194304, 'x'));
    whisper_model_download(host, "blob", deps);
    const auto p = progress();
    ASSERT_EQ(p.size(), 3u);
    // 4 * 1024 * 1024 = 4194304, so reaching the mark exactly is enough for a report.
    EXPECT_EQ(p[1], (Json{{"status", "progress"}, {"loaded", 4194304}, {"total", 4194304}}));
    EXPECT_EQ(p[2], (Json{{"status", "error"}, {"error", "download failed"}}));
    EXPECT_FALSE(fs::exists(models / "ggml-blob.bin"));
    // The failed file stays under its .part name, where it is not taken for a finished model. The
    // event says no more than "download failed"; the reason goes to the log.
    EXPECT_TRUE(fs::exists(models / "ggml-blob.part"));
    EXPECT_NE(log_text().find("ERROR whisper model blob download failed: not a complete Whisper model file"),
              std::string::npos);
}

TEST_F(ModelDownloads, WithoutAUsableLengthThereIsNoProgress) {
    // Chunked: no length at all.
    server.route("/whisper/resolve/main/ggml-fixture.bin", [](const HttpsRequest&, HttpsConn& c) {
        const std::string& b = tiny_model_bytes();
        std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
        // Each chunk is its size in hex, a line end, the data and another line end. A full chunk
        // of 100000 bytes starts with "186a0". The chunk of size zero after the loop ends the
        // body.
        for (std::size_t at = 0; at < b.size(); at += 100000) {
            const std::size_t n = std::min<std::size_t>(100000, b.size() - at);
            char hex[32];
            std::snprintf(hex, sizeof hex, "%zx\r\n", n);
            out += hex + b.substr(at, n) + "\r\n";
        }
        c.write(out + "0\r\n\r\n");
    });
    whisper_model_download(host, "fixture", deps);
    const auto p = progress();
    // The same file gave a byte count when its length was known. Without a length the transfer
    // still succeeds, it just reports nothing in between.
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0]["status"], "downloading");
    EXPECT_EQ(ready(), std::vector<std::string>{"fixture"});
}

TEST_F(ModelDownloads, TheContentLengthRule) {
    struct Case {
        const char* value;
        std::uint64_t want;
    };
    // White space around the number and one leading plus sign are accepted. Anything else gives 0,
    // which is also the answer for a real "0". The last two rows are 2^64 - 1, which still fits,
    // and 2^64, which must give 0 and not wrap round.
    const Case cases[] = {{"123", 123},      {" 123\r\n", 123}, {"+123", 123}, {"++1", 0},       {"-1", 0},
                          {"12a", 0},        {"", 0},           {"+", 0},      {"1 2", 0},       {"0", 0},
                          {"18446744073709551615", 18446744073709551615ull}, {"18446744073709551616", 0}};
    for (const Case& c : cases) EXPECT_EQ(parse_content_length(c.value), c.want) << c.value;
}

TEST_F(ModelDownloads, ARedirectIsFollowedButNeverToPlainHttp) {
    serve_model("fixture", tiny_model_bytes());
    server.route("/whisper/resolve/main/ggml-moved.bin", [this](const HttpsRequest&, HttpsConn& c) {
        c.respond(302, "", {"Location: " + server.base() + "whisper/resolve/main/ggml-fixture.bin"});
    });
    server.route("/whisper/resolve/main/ggml-down.bin", [this](const HttpsRequest&, HttpsConn& c) {
        c.respond(302, "", {"Location: " + server.http_base() + "whisper/resolve/main/ggml-fixture.bin"});
    });
    whisper_model_download(host, "moved", deps);
    EXPECT_EQ(ready(), std::vector<std::string>{"moved"});
    whisper_model_download(host, "down", deps);
    // Both runs report to the same host, so the last event belongs to the second run.
    const auto p = progress();
    ASSERT_EQ(p.back()["status"], "error");
    EXPECT_FALSE(fs::exists(models / "ggml-down.bin"));
    // The single hit comes from the first run, whose redirect stayed on HTTPS.
    EXPECT_EQ(server.hits("/whisper/resolve/main/ggml-fixture.bin"), 1);
}

TEST_F(ModelDownloads, RequestFailuresCarryTheClientsText) {
    struct Case {
        const char* name;
        std::function<void()> setup;
        const char* error_part;
    };
    // The first case sets up nothing: a path without a route is answered with 404. The third takes
    // away the test server's own certificate authority, so its certificate can no longer be
    // verified.
    const Case cases[] = {
        {"missing", [] {}, "404"},
        {"plain http base", [this] { deps.sources.whisper_base = server.http_base() + "whisper/"; }, "http"},
        {"untrusted certificate", [this] { deps.sources.ca_file.reset(); }, "certificate"},
    };
    for (const Case& c : cases) {
        // Undoes what the previous case changed in deps.sources. It has to run before the case's
        // own setup, which would otherwise be overwritten.
        SetUp();
        c.setup();
        // A fresh host for each case keeps the event count at exactly two: the downloading status
        // and the error.
        testing::TestHost h;
        whisper_model_download(h, "fixture", deps);
        std::vector<Json> p;
        for (auto& [n, payload] : h.events()) p.push_back(payload);
        ASSERT_EQ(p.size(), 2u) << c.name;
        EXPECT_EQ(p[1]["status"], "error") << c.name;
        const std::string err = p[1]["error"];
        EXPECT_NE(err.find(c.error_part), std::string::npos) << c.name << ": " << err;
        // The event and the log must carry the same text, so a user's report can be matched with
        // the log.
        EXPECT_NE(log_text().find("ERROR whisper model fixture download failed: " + err), std::string::npos) << c.name;
    }
}

TEST_F(ModelDownloads, ABrokenBodyFailsAndKeepsThePartFile) {
    server.route("/whisper/resolve/main/ggml-fixture.bin", [](const HttpsRequest&, HttpsConn& c) {
        const std::string& b = tiny_model_bytes();
        // The header promises the whole file but only half follows before the connection closes,
        // so the loss is noticed by the length.
        c.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(b.size()) + "\r\nConnection: close\r\n\r\n");
        c.write(b.substr(0, b.size() / 2));
    });
    whisper_model_download(host, "fixture", deps);
    const auto p = progress();
    // Unlike a failed request, a transfer that breaks off midway gives the fixed text without the
    // client's reason.
    EXPECT_EQ(p.back(), (Json{{"status", "error"}, {"error", "download failed"}}));
    EXPECT_TRUE(fs::exists(models / "ggml-fixture.part"));
    EXPECT_FALSE(fs::exists(models / "ggml-fixture.bin"));
    const std::string log = log_text();
    // The line end right after "failed" shows that the log line has no reason attached either.
    EXPECT_NE(log.find("ERROR whisper model fixture download failed\n"), std::string::npos) << log;
}

TEST_F(ModelDownloads, APartFileThatCannotBeWrittenIsNotLogged) {
    fs::create_directories(models / "ggml-fixture.part");  // a folder where the file should go
    serve_model("fixture", tiny_model_bytes());
    whisper_model_download(host, "fixture", deps);
    EXPECT_EQ(progress().back(), (Json{{"status", "error"}, {"error", "cannot write model file"}}));
    // Searching for the model's name covers any wording. An empty or missing log also passes,
    // since read_file gives an empty text then.
    EXPECT_EQ(log_text().find("fixture"), std::string::npos);
}

TEST_F(ModelDownloads, APublishedModelMustMatchItsDigest) {
    // Our tiny file served under a published name: the SHA-1 differs.
    serve_model("tiny.en", tiny_model_bytes());
    whisper_model_download(host, "tiny.en", deps);
    // Other tests accept the very same bytes under the name "fixture", so the refusal here depends
    // on the published name.
    EXPECT_EQ(progress().back(), (Json{{"status", "error"}, {"error", "download failed"}}));
    EXPECT_FALSE(fs::exists(models / "ggml-tiny.en.bin"));
    EXPECT_NE(log_text().find("SHA-1"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Nemotron

class NemotronDownloads : public ModelDownloads {
protected:
    // A keep_bytes of 0 serves the whole archive; any other value cuts it to that many bytes. The
    // full archive stays in tmp as served.tar.bz2, where the digest test reads it again.
    void serve_archive(const std::vector<Entry>& entries, std::size_t keep_bytes = 0) {
        const fs::path a = tmp.path() / "served.tar.bz2";
        make_archive(a, entries);
        std::string bytes = read_file(a);
        if (keep_bytes != 0) bytes.resize(keep_bytes);
        server.route(std::string("/sherpa/releases/download/asr-models/") + kNemotronFolder + ".tar.bz2",
                     [bytes](const HttpsRequest&, HttpsConn& c) { c.respond(200, bytes); });
    }
    fs::path folder() const { return models / kNemotronFolder; }
    // Looks for both things a run may leave in the models folder: the downloaded archive and the
    // .part entry. Neither may remain, whether the run succeeds or fails.
    bool leftovers() const {
        return fs::exists(models / (std::string(kNemotronFolder) + ".tar.bz2")) ||
               fs::exists(models / (std::string(kNemotronFolder) + ".part"));
    }
};

TEST_F(NemotronDownloads, ACompleteArchiveUnpacksIntoPlaceAndIsDeleted) {
    serve_archive(complete_model());
    nemotron_model_thread(host, "nemotron-160", deps);
    EXPECT_EQ(ready(), std::vector<std::string>{"nemotron-160"});
    // Unpacking is the last status; success is told by the ready event and not by a further
    // status.
    EXPECT_EQ(progress().back(), (Json{{"status", "unpacking"}}));
    EXPECT_TRUE(nemotron_model_files_ok(folder()));
    EXPECT_EQ(read_file(folder() / "tokens.txt"), "a 0\nb 1\n");
    // The file clock may count from another starting point than the system clock, so the expected
    // time is converted before the two are compared.
    EXPECT_EQ(fs::last_write_time(folder() / "tokens.txt").time_since_epoch(),
              fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1700000000)))
                  .time_since_epoch());
    EXPECT_FALSE(leftovers());
    // Now present: ready again without a request.
    testing::TestHost again;
    nemotron_model_thread(again, "nemotron-160", deps);
    EXPECT_EQ(again.events(), (std::vector<std::pair<std::string, Json>>{{"model-ready", "nemotron-160"}}));
    // Still one hit after two runs, so the second run found the unpacked folder.
    EXPECT_EQ(server.hits(std::string("/sherpa/releases/download/asr-models/") + kNemotronFolder + ".tar.bz2"), 1);
}

TEST_F(NemotronDownloads, AnArchiveWithoutEveryFileFailsAndLeavesNothing) {
    for (const char* missing : {"/tokens.txt", "/bpe.vocab", "/joiner.int8.onnx"}) {
        SetUp();
        std::vector<Entry> e = complete_model();
        // Drops the one file by the end of its name and keeps the rest, so each round lacks
        // exactly one required file.
        std::erase_if(e, [&](const Entry& x) { return x.name.ends_with(missing); });
        serve_archive(e);
        testing::TestHost h;
        nemotron_model_thread(h, "nemotron-160", deps);
        // events() returns a temporary list here, so the last event is copied and not bound by
        // reference.
        const auto last = h.events().back();
        EXPECT_EQ(last.second, (Json{{"status", "error"},
                                     {"error", "download failed: Could not unpack the Nemotron model: files missing "
                                               "after unpacking."}}))
            << missing;
        // This also matters for the next round: a folder left behind could be taken for a present
        // model.
        EXPECT_FALSE(fs::exists(folder())) << missing;
        EXPECT_FALSE(leftovers()) << missing;
    }
    EXPECT_NE(log_text().find("ERROR Nemotron download failed: Could not unpack the Nemotron model: files missing"),
              std::string::npos);
}

TEST_F(NemotronDownloads, ATruncatedArchiveIsAnUnpackErrorAndNeverLooksReady) {
    std::vector<Entry> e = complete_model();
    e.push_back({std::string(kNemotronFolder) + "/big.bin", std::string(300000, 'z') + "tail"});
    // Only the first 200 bytes are served, so the compressed stream ends in the middle. The server
    // announces this shorter length, so the transfer itself succeeds and the damage shows up while
    // unpacking.
    serve_archive(e, 200);
    nemotron_model_thread(host, "nemotron-160", deps);
    const std::string err = progress().back()["error"];
    // Only the fixed beginning is compared, because the rest of the text depends on where
    // unpacking stopped.
    EXPECT_TRUE(err.starts_with("download failed: Could not unpack the Nemotron model: ")) << err;
    EXPECT_FALSE(fs::exists(folder()));
    EXPECT_FALSE(leftovers());
}

// Two lower-case digits for each byte, high half first: the byte 0xaf becomes "af".
std::string sha256_hex(const std::string& bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < len; ++i) {
        static constexpr char kDigits[] = "0123456789abcdef";
        hex += kDigits[md[i] >> 4];
        hex += kDigits[md[i] & 15];
    }
    return hex;
}

TEST_F(NemotronDownloads, TheArchiveIsCheckedAgainstItsPinnedDigestBeforeUnpacking) {
    serve_archive(complete_model());
    const std::string served = [&] {
        const fs::path a = tmp.path() / "served.tar.bz2";
        return read_file(a);
    }();
    std::vector<std::string> asked;
    // One extra byte is enough for a digest of the right form that does not match. The lookup
    // below captures pinned by reference, so changing the variable later changes its answer for
    // the second run.
    std::string pinned = sha256_hex(served + "x");  // another archive's digest
    deps.nemotron_sha256 = [&](std::string_view folder) -> std::optional<std::string> {
        asked.emplace_back(folder);
        return pinned;
    };
    nemotron_model_thread(host, "nemotron-160", deps);
    // The digest is looked up once in this run, by the name of the model folder and not by the
    // archive's file name.
    EXPECT_EQ(asked, std::vector<std::string>{kNemotronFolder});
    EXPECT_EQ(progress().back(),
              (Json{{"status", "error"},
                    {"error", "download failed: the archive's SHA-256 checksum does not match the pinned one"}}));
    // Refused before unpacking: no "unpacking" status, no folder, no archive.
    for (const Json& p : progress()) EXPECT_NE(p["status"], "unpacking");
    EXPECT_FALSE(fs::exists(folder()));
    EXPECT_FALSE(leftovers());
    EXPECT_NE(log_text().find("ERROR Nemotron download failed: the archive's SHA-256 checksum does not match"),
              std::string::npos);

    // The published archive (its digest in either case) unpacks.
    pinned = sha256_hex(served);
    // Upper case on purpose, since the comparison must ignore case. The cast to unsigned char is
    // needed because toupper is undefined for negative values other than EOF.
    for (char& ch : pinned) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    testing::TestHost again;
    nemotron_model_thread(again, "nemotron-160", deps);
    EXPECT_EQ(again.events().back(), (std::pair<std::string, Json>{"model-ready", "nemotron-160"}));
    EXPECT_TRUE(nemotron_model_files_ok(folder()));
    EXPECT_EQ(log_text().find("has no pinned SHA-256"), std::string::npos);
}

TEST_F(NemotronDownloads, AnArchiveWithoutAPinnedDigestIsUnpackedWithAWarning) {
    // Asks the built-in lookup, which must answer "none" for an unknown folder. The download below
    // replaces the lookup to get the same answer for a known model.
    EXPECT_FALSE(pinned_nemotron_sha256("no-such-folder").has_value());
    serve_archive(complete_model());
    deps.nemotron_sha256 = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    nemotron_model_thread(host, "nemotron-160", deps);
    EXPECT_EQ(ready(), std::vector<std::string>{"nemotron-160"});
    EXPECT_NE(log_text().find(std::string("WARN  Nemotron archive ") + kNemotronFolder +
                              ".tar.bz2 has no pinned SHA-256; it is unpacked without a digest check"),
              std::string::npos)
        << log_text();
}

TEST_F(NemotronDownloads, EntriesThatWouldLeaveTheFolderAreSkipped) {
    const fs::path outside = tmp.path() / "outside";
    fs::create_directories(outside);
    std::vector<Entry> e = complete_model();
    const std::string top = kNemotronFolder;
    // Each of these entries tries another way out: a leading "..", a ".." further inside, an
    // absolute path, a link to a folder outside with a file written through it, and a hard link to
    // a file outside.
    e.push_back({"../escaped.txt", "x"});
    e.push_back({top + "/../../escaped2.txt", "x"});
    e.push_back({(outside / "absolute.txt").string(), "x"});
    e.push_back({top + "/link", "", Entry::Symlink, outside.string()});
    e.push_back({top + "/link/through.txt", "x"});
    e.push_back({top + "/hard", "", Entry::Hardlink, "/etc/passwd"});
    serve_archive(e);
    nemotron_model_thread(host, "nemotron-160", deps);
    // The entries are skipped and the rest is unpacked, so the model is still complete and the
    // download succeeds.
    EXPECT_EQ(ready(), std::vector<std::string>{"nemotron-160"});
    // Covers two entries at once: the absolute path, and the file that would have arrived here
    // through the symbolic link.
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_FALSE(fs::exists(tmp.path() / "escaped.txt"));
    EXPECT_FALSE(fs::exists(models / "escaped.txt"));
    EXPECT_FALSE(fs::exists(tmp.path() / "escaped2.txt"));
    // The link was not made; the file behind it landed in a plain folder inside.
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(folder() / "link")));
    EXPECT_FALSE(fs::exists(folder() / "hard"));
}

TEST_F(NemotronDownloads, RequestFailureAndUnknownIds) {
    // The id is known, so a request is made and answered with 404. An unknown id, by contrast, is
    // refused through the returned result.
    nemotron_model_thread(host, "nemotron-560", deps);  // nothing served
    const std::string err = progress().back()["error"];
    EXPECT_TRUE(err.starts_with("download failed: ")) << err;
    EXPECT_NE(err.find("404"), std::string::npos) << err;
    auto unknown = download_nemotron_model(host, "nemotron-999", models, deps);
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error(), "unknown model");
}

// A clock that moves by a fixed step every time it is read.
class SteppingClock final : public listen::Clock {
public:
    explicit SteppingClock(duration step) : step_(step) {}
    // The first reading is one step after zero. The counter is mutable because now() is const, and
    // the test later works out the number of pieces from it.
    time_point now() const override { return time_point{} + step_ * (++reads_); }
    void sleep_for(duration) override {}
    // Polls once and returns at once, so no real time passes in a wait.
    bool wait_until_ready(const std::function<bool(duration)>& ready, duration) override {
        return ready(duration::zero());
    }
    int reads() const { return reads_; }

private:
    duration step_;
    mutable int reads_ = 0;
};

TEST_F(NemotronDownloads, ProgressComesWhenMoreThanHalfASecondHasPassed) {
    std::vector<Entry> e = complete_model();
    // Pseudo-random bytes hardly compress, so the archive stays about 3 MiB and arrives in many
    // pieces. The fixed seed makes the content the same in each run.
    std::string noise(3 << 20, '\0');
    std::mt19937 rng(3);
    for (char& ch : noise) ch = static_cast<char>(rng());
    e.push_back({std::string(kNemotronFolder) + "/weights.bin", noise});
    const fs::path a = tmp.path() / "served.tar.bz2";
    make_archive(a, e);
    const std::string bytes = read_file(a);
    // Sent slowly and without a length, so the body arrives in many pieces.
    server.route(std::string("/sherpa/releases/download/asr-models/") + kNemotronFolder + ".tar.bz2",
                 [bytes](const HttpsRequest&, HttpsConn& c) {
                     // No Content-Length and no chunks: the end of the connection marks the end of
                     // the body.
                     c.write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
                     for (std::size_t at = 0; at < bytes.size(); at += 65536) {
                         c.write(std::string_view(bytes).substr(at, 65536));
                         std::this_thread::sleep_for(2ms);
                     }
                 });
    struct Case {
        std::chrono::milliseconds step;
        int every;  // one report per this many pieces
    };
    // The limit is strict, more than 500 ms. With steps of 250 ms, two pieces make exactly 500 and
    // are not enough, so the third reports at 750. With 251 ms the second piece reaches 502, and
    // with 501 ms each piece is enough.
    for (const Case& c : {Case{250ms, 3}, Case{251ms, 2}, Case{501ms, 1}}) {
        std::error_code ec;
        // Without this the model from the previous round would be found and nothing would be
        // downloaded.
        fs::remove_all(models, ec);
        SteppingClock clock(c.step);
        // The clock lives for one round only, so deps gets a new pointer each time and is cleared
        // after the loop.
        deps.clock = &clock;
        testing::TestHost h;
        nemotron_model_thread(h, "nemotron-160", deps);
        int reports = 0;
        std::uint64_t last = 0;
        for (auto& [n, p] : h.events()) {
            if (n == "model-progress" && p["status"] == "progress") {
                ++reports;
                EXPECT_EQ(p["total"], 0);  // no length was announced
                EXPECT_GT(p["loaded"].get<std::uint64_t>(), last);
                last = p["loaded"];
            }
        }
        const int pieces = clock.reads() - 1;  // one read starts the timer
        ASSERT_GT(pieces, 3);
        // The division rounds down, because pieces after the last report do not give another one.
        // For example, 10 pieces with one report in three give 3 reports.
        EXPECT_EQ(reports, pieces / c.every) << c.step.count() << " ms, " << pieces << " pieces";
        EXPECT_EQ(h.events().back().first, "model-ready");
    }
    deps.clock = nullptr;
}

// ---------------------------------------------------------------------------
// The command

TEST_F(ModelDownloads, OnlyPlainNamesAreAccepted) {
    for (const char* id : {"", ".hidden", "..", "../x", "a/b", "tiny en", "tiny.en\n", "caf\xC3\xA9"}) {
        // The id becomes part of a file name and of a web address, so a bad one is refused through
        // the result before any event is sent.
        auto r = ensure_model(host, id, deps);
        ASSERT_FALSE(r.ok()) << id;
        EXPECT_EQ(r.error(), "unknown model");
    }
    EXPECT_TRUE(events().empty());
    for (const char* id : {"tiny.en", "base.en", "small.en", "ggml_x-1", "A.b"}) EXPECT_TRUE(is_plain_model_id(id)) << id;
}

TEST_F(ModelDownloads, DeepgramOnlyReportsWhetherItsKeyIsStored) {
    ASSERT_TRUE(ensure_model(host, "deepgram", deps).ok());
    key_stored = true;
    ASSERT_TRUE(ensure_model(host, "deepgram", deps).ok());
    // Both calls succeed and both report ready; without a key the text carries the hint to add
    // one.
    EXPECT_EQ(ready(), (std::vector<std::string>{"deepgram (add the API key)", "deepgram"}));
    // The build puts sherpa-onnx beside the test binary, as beside the program.
    EXPECT_EQ(speech_engines(), (Json{{"nemotron", true}, {"whisper", true}, {"deepgram", true}}));
}

TEST_F(ModelDownloads, ASecondRequestWhileOneRunsIsIgnored) {
    // The handler uses these locals by reference, so the test has to wait for the download to end
    // before it returns.
    std::mutex m;
    std::condition_variable cv;
    bool go = false;
    server.route("/whisper/resolve/main/ggml-fixture.bin", [&](const HttpsRequest&, HttpsConn& c) {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return go; });
        c.respond(200, tiny_model_bytes());
    });
    // This returns while the handler is still blocked on go. A download on the calling thread
    // would never get past this line.
    ASSERT_TRUE(ensure_model(host, "fixture", deps).ok());
    // Wait until the first request is with the server, then ask again.
    for (int i = 0; i < 1000 && server.hits("/whisper/resolve/main/ggml-fixture.bin") == 0; ++i) {
        // Gives up after about five seconds, 1000 times 5 ms.
        std::this_thread::sleep_for(5ms);
    }
    // A repeated request is ignored without an error, so the result is the same as for the first
    // one.
    ASSERT_TRUE(ensure_model(host, "fixture", deps).ok());
    {
        // The flag is changed under the mutex, so the handler cannot miss the wake-up between its
        // check and its wait.
        std::lock_guard lock(m);
        go = true;
    }
    cv.notify_all();
    ASSERT_TRUE(wait_for_model_downloads(30s));
    // One hit and one ready event: the ignored request neither fetched anything nor reported on
    // its own.
    EXPECT_EQ(server.hits("/whisper/resolve/main/ggml-fixture.bin"), 1);
    EXPECT_EQ(ready(), std::vector<std::string>{"fixture"});
    // Once it is done, another request finds the file.
    ASSERT_TRUE(ensure_model(host, "fixture", deps).ok());
    ASSERT_TRUE(wait_for_model_downloads(30s));
    EXPECT_EQ(ready(), (std::vector<std::string>{"fixture", "fixture"}));
    EXPECT_EQ(server.hits("/whisper/resolve/main/ggml-fixture.bin"), 1);
}

TEST(ModelPaths, TheFirstMatchingOnnxFileInByteOrder) {
    testing::TempDir tmp;
    for (const char* n : {"encoder-b.onnx", "encoder-a.int8.onnx", "Encoder-0.onnx", "encoder.onnx.bak", "encoder-A.onnx",
                          "decoder.onnx"}) {
        std::ofstream(tmp.path() / n) << "x";
    }
    // Capital letters sort before small ones in byte order, so encoder-A comes before encoder-a
    // and encoder-b. "Encoder-0.onnx" does not start with the lower-case prefix, and the .bak file
    // does not end in .onnx.
    EXPECT_EQ(find_model_file(tmp.path(), "encoder"), (tmp.path() / "encoder-A.onnx").string());
    EXPECT_EQ(find_model_file(tmp.path(), "decoder"), (tmp.path() / "decoder.onnx").string());
    EXPECT_FALSE(find_model_file(tmp.path(), "joiner").has_value());
    // A folder that does not exist gives no value, the same as a folder without a matching file.
    EXPECT_FALSE(find_model_file(tmp.path() / "missing", "encoder").has_value());
    EXPECT_EQ(nemotron_model_folder("nemotron-160"), kNemotronFolder);
    EXPECT_EQ(nemotron_model_folder("nemotron-560"), "sherpa-onnx-nemotron-3.5-asr-streaming-0.6b-560ms-int8-2026-06-11");
    EXPECT_FALSE(nemotron_model_folder("Nemotron-160").has_value());
}

}  // namespace
}  // namespace kelvara::models
