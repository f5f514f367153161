// The embedded asset table against the page build it was generated from.
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>

#include "host/assets.hpp"

namespace kelvara::host {
namespace {

namespace fs = std::filesystem;

// Compares the embedded asset table with the files of the page build, then tries the server, the
// content types and the page policy on small inputs. The two helpers produce the expected side: a
// file's raw bytes, and a script's digest in the form a policy uses. A file that cannot be opened
// reads as empty text, so it shows up as a content mismatch.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Returns a Content-Security-Policy hash source. The single quotes are part of that syntax, so
// they belong in the compared text.
std::string digest_of(const std::string& raw) {
    GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(sum, reinterpret_cast<const guchar*>(raw.data()), static_cast<gssize>(raw.size()));
    guint8 d[32];
    // GLib reads this as the buffer's size and writes back the digest's length, which is 32 for
    // SHA-256.
    gsize len = sizeof d;
    g_checksum_get_digest(sum, d, &len);
    g_checksum_free(sum);
    gchar* b64 = g_base64_encode(d, len);
    std::string out = "'sha256-" + std::string(b64) + "'";
    // The text was allocated by GLib and already copied into the result, so it is released with
    // g_free.
    g_free(b64);
    return out;
}

// Works in both directions: each entry is decoded and compared with its file, then the set of keys
// is compared with the set of files, which catches a file left out of the table.
TEST(HostAssets, EveryEntryDecodesToItsBuiltFileAndEveryFileHasAnEntry) {
    const fs::path dist = KVR_WEB_DIST;
    const auto& table = embedded_assets();
    std::set<std::string> keys;
    std::set<std::string> digests;
    for (const auto& e : table.entries) {
        keys.insert(std::string(e.key));
        auto decoded = e.compressed ? brotli_decode({e.data, e.size}, e.raw_size)
                                    : Result<std::string>(std::string(reinterpret_cast<const char*>(e.data), e.size));
        ASSERT_TRUE(decoded.ok()) << e.key;
        // Raw data files are never compressed, nor the pages' own files
        // that every start loads.
        const bool start_file = (e.key.ends_with(".js") || e.key.ends_with(".css") || e.key.ends_with(".html")) &&
                                e.raw_size <= 512 * 1024;
        if (e.key.ends_with(".bin") || start_file) {
            EXPECT_FALSE(e.compressed) << e.key;
        }
        // Keys start with a slash. Joining "/index.html" as it stands would count as an absolute
        // path and discard the build folder, so the first character is dropped.
        EXPECT_EQ(decoded.value(), read_file(dist / std::string(e.key).substr(1))) << e.key;
        EXPECT_EQ(e.mime, mime_for_path(e.key)) << e.key;
        // Digests are collected from the decoded scripts, because a browser hashes the script text
        // and not its stored form.
        if (e.key.ends_with(".js")) digests.insert(digest_of(decoded.value()));
    }
    std::set<std::string> files;
    for (const auto& f : fs::recursive_directory_iterator(dist)) {
        // Turned into the key form: a leading slash and forward slashes, as in "/assets/main.js".
        if (f.is_regular_file()) files.insert((fs::path("/") / fs::relative(f.path(), dist)).generic_string());
    }
    EXPECT_EQ(keys, files);
    EXPECT_TRUE(keys.contains("/index.html"));
    EXPECT_TRUE(keys.contains("/output.html"));
    // Compared as sets, so neither order nor repeated digests in the table matter.
    EXPECT_EQ(std::set<std::string>(table.script_digests.begin(), table.script_digests.end()), digests);
    // Two empty sets would also be equal, so this makes sure that some script was really compared.
    EXPECT_FALSE(digests.empty());
}

TEST(HostAssets, ServerAnswersKnownKeysOnceDecoded) {
    AssetServer server(embedded_assets());
    auto index = server.get("/index.html");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->mime, "text/html");
    EXPECT_NE(index->bytes.find("<div id=\"root\"></div>"), std::string::npos);
    // The bare root path is answered with the index page.
    auto root = server.get("/");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->bytes.data(), index->bytes.data());  // decoded once, shared
    EXPECT_EQ(root->keep.get(), index->keep.get());
    // Keys match exactly: a trailing slash, a missing leading slash, a parent step or other
    // capitals each make a path unknown.
    for (const char* missing : {"/nope.js", "/index.html/", "index.html", "/../index.html", "/INDEX.HTML"}) {
        EXPECT_FALSE(server.get(missing)) << missing;
    }
}

TEST(HostAssets, UncompressedEntriesAreServedFromTheTableItself) {
    static const std::uint8_t vectors[] = {0, 0, 128, 63, 0, 0, 0, 0};
    static const std::string packed = [] {
        // "abc" as a Brotli stream of one uncompressed meta-block.
        const std::uint8_t b[] = {0x0b, 0x01, 0x80, 0x61, 0x62, 0x63, 0x03};
        return std::string(reinterpret_cast<const char*>(b), sizeof b);
    }();
    // The second entry is 7 stored bytes that decode to 3. The third claims a raw size of 4 for 8
    // uncompressed bytes.
    const AssetEntry entries[] = {
        {"/verse-index.bin", "application/octet-stream", vectors, sizeof vectors, sizeof vectors, false},
        {"/a.txt", "text/plain", reinterpret_cast<const std::uint8_t*>(packed.data()), packed.size(), 3, true},
        // A raw entry whose sizes disagree is refused rather than cut.
        {"/bad.bin", "application/octet-stream", vectors, sizeof vectors, 4, false},
    };
    AssetServer server(AssetTable{entries, {}});
    auto bin = server.get("/verse-index.bin");
    ASSERT_TRUE(bin);
    // Equal addresses prove that nothing was copied. The casts make the two pointer types
    // comparable.
    EXPECT_EQ(static_cast<const void*>(bin->bytes.data()), static_cast<const void*>(vectors));
    EXPECT_EQ(bin->bytes.size(), sizeof vectors);
    // Table data needs no owner, so this stays empty, while decoded text lives in a buffer that
    // the asset has to keep alive.
    EXPECT_FALSE(bin->keep);
    auto text = server.get("/a.txt");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->bytes, "abc");
    EXPECT_TRUE(text->keep);
    EXPECT_FALSE(server.get("/bad.bin"));
}

// The type follows the extension of the last path part. In "/dir.js/file" the dot belongs to a
// folder, so the file gets the same default as one without an extension.
TEST(HostAssets, ContentTypes) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/assets/main-AbC.js", "text/javascript"},
        {"/assets/slides-x.css", "text/css"},
        {"/logo.svg", "image/svg+xml"},
        {"/backgrounds/manifest.json", "application/json"},
        {"/verse-index.bin", "application/octet-stream"},
        {"/noext", "application/octet-stream"},
        {"/dir.js/file", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(mime_for_path(path), type) << path;
}

// The policy goes directly after the real head tag, so that it is in force before any script or
// style further down. Comments are skipped, "<header>" does not count, and without a complete head
// tag the result is empty.
TEST(HostAssets, PageDocumentCarriesItsPolicyFirstInItsHead) {
    const std::string meta = R"(<meta http-equiv="Content-Security-Policy" content="default-src 'self'">)";
    struct Case {
        const char* name;
        std::string html;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases{
        {"the pages' own shape",
         "<!doctype html>\n<!-- dark until -->\n<html lang=\"en\" class=\"dark\">\n  <head>\n    <meta charset=\"UTF-8\" />",
         "<!doctype html>\n<!-- dark until -->\n<html lang=\"en\" class=\"dark\">\n  <head>" + meta +
             "\n    <meta charset=\"UTF-8\" />"},
        {"a head tag in capitals with attributes", "<HTML><HEAD data-x=\"1\"><title>t</title>",
         "<HTML><HEAD data-x=\"1\">" + meta + "<title>t</title>"},
        {"a head named in a comment first", "<!-- <head> --><html><head><script src=/a.js></script>",
         "<!-- <head> --><html><head>" + meta + "<script src=/a.js></script>"},
        {"a header is not the head", "<html><body><header>x</header></body></html>", std::nullopt},
        {"no head at all", "<p>text</p>", std::nullopt},
        {"a head tag never closed", "<html><head", std::nullopt},
        {"a comment never closed", "<!-- <head>", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(page_document(c.html, "default-src 'self'"), c.expected) << c.name;
    // The policy's text cannot end the attribute or the tag it is put in.
    EXPECT_EQ(page_document("<head>", "a\"b<c>&"),
              R"(<head><meta http-equiv="Content-Security-Policy" content="a&quot;b&lt;c&gt;&amp;">)");
    // Without a policy the document is handed over as it is.
    EXPECT_EQ(page_document("<head><title>t</title>", ""), "<head><title>t</title>");
}

// Invalid input has to come back as an error result, not as partial text.
TEST(HostAssets, CorruptDataIsRefused) {
    const std::uint8_t junk[] = {1, 2, 3, 4, 5};
    EXPECT_FALSE(brotli_decode(junk, 10).ok());
}

}  // namespace
}  // namespace kelvara::host
