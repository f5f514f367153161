/*
 * Gives import_service plain files and ZIP bundles, then checks the manifest or error text it
 * returns and the backgrounds it leaves in data/backgrounds. Most bundles are described as Entry
 * values, turned into a JSON spec and written by python's zipfile, which allows names, links and
 * sizes that an export would not produce. Some archives are then patched byte by byte so that
 * their headers or data no longer agree. The limits on total size and free space are process-wide
 * settings, which small guard objects change and set back at the end of their scope.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/service/service_file.hpp"
#include "service_test_util.hpp"
#include "shell_temp_dir.hpp"

namespace fs = std::filesystem;
using kelvara::service::export_service;
using kelvara::service::import_service;
using kelvara::service::kNoServiceInBundleText;
using kelvara::service::kNotAServiceFileText;
using kelvara::testing::noise;
using kelvara::testing::read_bytes;
using kelvara::testing::run_python;
using kelvara::testing::ScopedEnv;
using kelvara::testing::TempDir;
using kelvara::testing::write_bytes;

namespace {

// Imports must return these exact bytes. The theme names backgrounds/sun.jpg, yet several bundles
// below carry this manifest without that file and still import, so the reference is not checked on
// import.
const std::string kManifest =
    R"({"format":"kelvara-service","version":1,"kind":"bundle","exportedAt":"2024-04-07T09:30:00.000Z",)"
    R"("agenda":{"id":"a1","name":"Easter","items":[]},"songs":[],"theme":{"bgMedia":"backgrounds/sun.jpg"}})";

// Writes ZIP archives with python's zipfile, an independent writer. Each
// entry is "name", "kind" ("file", "dir", "link", "zeros"), "data" (text, or
// a byte count for "zeros"), optional "method" ("store"/"deflate").
const char* kMakeZip = R"PY(
import json, sys, warnings, zipfile
warnings.simplefilter('ignore')  # duplicate names are wanted here
specs = json.loads(open(sys.argv[1], encoding='utf-8', errors='surrogateescape').read(), strict=False)
for path, spec in specs:
  with zipfile.ZipFile(path, 'w') as z:
    for e in spec:
        info = zipfile.ZipInfo(e['name'], (2020, 5, 1, 12, 0, 0))
        info.create_system = 3
        info.compress_type = zipfile.ZIP_STORED if e.get('method') == 'store' else zipfile.ZIP_DEFLATED
        kind = e.get('kind', 'file')
        if kind == 'dir':
            info.external_attr = (0o040755 << 16) | 0x10
            z.writestr(info, b'')
        elif kind == 'link':
            info.external_attr = 0o120777 << 16
            z.writestr(info, e['data'].encode())
        elif kind == 'zeros':
            info.external_attr = 0o100644 << 16
            with z.open(info, 'w', force_zip64=False) as f:
                block, left = bytes(1 << 20), e['data']
                while left:
                    n = min(left, len(block)); f.write(block[:n]); left -= n
        else:
            info.external_attr = 0o100644 << 16
            z.writestr(info, e['data'].encode('utf-8', 'surrogateescape'))
)PY";

// The order of the fields matters, because the tests fill them by position and leave the later
// ones at their defaults. For "link", data is the link's target; for "zeros" it is a decimal
// count, such as "1048576" for 1 MiB.
struct Entry {
    std::string name;
    std::string data;
    std::string kind = "file";
    std::string method = "deflate";
};

// Nothing creates data or backgrounds in advance, so an import into a fresh fixture has to make
// the folders itself.
class ServiceImport : public ::testing::Test {
protected:
    fs::path data() const { return tmp_.path() / "data"; }
    fs::path backgrounds() const { return data() / "backgrounds"; }
    fs::path path(const std::string& name) const { return tmp_.path() / name; }

    // Several archives in one run of python (its start-up is the slow part).
    std::vector<fs::path> make_zips(const std::vector<std::pair<std::string, std::vector<Entry>>>& zips) {
        // The spec is put together by hand as [["path",[{entry},...]],...]. The returned paths
        // keep the order of zips, so callers can pair them up by index.
        std::vector<fs::path> out;
        std::string spec = "[";
        for (std::size_t z = 0; z < zips.size(); ++z) {
            out.push_back(path(zips[z].first));
            spec += (z ? ",[\"" : "[\"") + escape(out.back().string()) + "\",[";
            const auto& entries = zips[z].second;
            for (std::size_t i = 0; i < entries.size(); ++i) {
                const Entry& e = entries[i];
                // Appended: GCC 12 misreads "\"" + string at -O3 (-Wrestrict).
                std::string data = e.data;
                // A "zeros" count goes in without quotes, so the script gets a number it can count
                // down: 1048576 and not "1048576". Other kinds become JSON strings.
                if (e.kind != "zeros") {
                    data = "\"";
                    data += escape(e.data);
                    data += "\"";
                }
                if (i) spec += ",";
                spec += "{\"name\":\"";
                spec += escape(e.name);
                spec += "\",\"kind\":\"" + e.kind + "\",\"method\":\"" + e.method + "\",\"data\":" + data + "}";
            }
            spec += "]]";
        }
        spec += "]";
        // A file carries bytes that are not valid UTF-8 unchanged. The script reads it with
        // surrogateescape and writes entry data the same way, so such bytes reach the archive as
        // given.
        write_bytes(path("spec.json"), spec);
        auto r = run_python(tmp_.path(), kMakeZip, {path("spec.json").string()});
        EXPECT_EQ(r.status, 0) << r.out;
        return out;
    }

    fs::path make_zip(const std::string& name, const std::vector<Entry>& entries) {
        // front() refers into a temporary vector; returning by value copies the path before that
        // vector is gone.
        return make_zips({{name, entries}}).front();
    }

    // Escapes just what would end or alter a JSON string, so {"a":1} becomes {\"a\":1}. Control
    // characters pass through raw, which the script accepts because it parses with strict=False.
    static std::string escape(const std::string& s) {
        std::string o;
        for (char c : s) {
            if (c == '"' || c == '\\') o += '\\';
            o += c;
        }
        return o;
    }

    std::vector<std::string> background_files() const {
        std::vector<std::string> v;
        // A folder that was never made counts as empty; directory_iterator would throw on it.
        // Tests that expect no backgrounds therefore hold in both situations.
        if (!fs::exists(backgrounds())) return v;
        for (const auto& e : fs::directory_iterator(backgrounds())) v.push_back(e.path().filename().string());
        // Directory order is not fixed, and the tests compare whole lists.
        std::sort(v.begin(), v.end());
        return v;
    }

    TempDir tmp_;
};

TEST_F(ServiceImport, RoundTripRestoresManifestAndBackground) {
    const std::string photo = noise(2'000'000, 3);
    fs::create_directories(backgrounds());
    write_bytes(backgrounds() / "sun.jpg", photo);
    const fs::path bundle = path("Easter.kvrbundle");
    // The exporter writes this bundle, so the test ties the two halves together: what
    // export_service produces, import_service must accept.
    ASSERT_TRUE(export_service(data(), bundle.string(), kManifest, {"backgrounds/sun.jpg"}, true).ok());

    // On the other computer the background is not there yet.
    fs::remove_all(backgrounds());
    // remove_all took the folder as well as the file, so the import must create it again before
    // unpacking.
    auto r = import_service(data(), bundle.string());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), kManifest);
    EXPECT_EQ(read_bytes(backgrounds() / "sun.jpg"), photo);
    EXPECT_EQ(background_files(), std::vector<std::string>{"sun.jpg"});
}

TEST_F(ServiceImport, PlainFilesAreToldByContentNotExtension) {
    struct Case {
        std::string bytes;
        std::string expect;  // the manifest, or the error
        bool ok;
    };
    const std::string other_format = R"({"format":"something-else","version":3})";
    // All cases use one .kvrbundle name though none is an archive, so only content can decide. EF
    // BB BF is a UTF-8 byte order mark, refused even before good JSON. C0 AF is an overlong form
    // of "/", which UTF-8 forbids. "P" is half of the "PK" that starts a ZIP file, and "7" is a
    // complete JSON value.
    const std::vector<Case> cases = {
        {kManifest, kManifest, true},
        {other_format, other_format, true},  // the pages check the format tag
        {"\xef\xbb\xbf" + kManifest, std::string(kNotAServiceFileText), false},
        {"{\"a\":\"\xc0\xaf\"}", std::string(kNotAServiceFileText), false},
        {"<xml/>", std::string(kNotAServiceFileText), false},
        {"", std::string(kNotAServiceFileText), false},
        {"P", std::string(kNotAServiceFileText), false},
        {"7", "7", true},
    };
    for (const auto& c : cases) {
        // Names the failing case by its first bytes; substr cuts short strings to what is there,
        // so the empty case works too.
        SCOPED_TRACE(c.bytes.substr(0, 12));
        write_bytes(path("s.kvrbundle"), c.bytes);
        auto r = import_service(data(), path("s.kvrbundle").string());
        ASSERT_EQ(r.ok(), c.ok);
        // The same expected field serves both outcomes, since the ASSERT above has settled which
        // one applies.
        EXPECT_EQ(r.ok() ? r.value() : r.error(), c.expect);
    }
}

TEST_F(ServiceImport, PkFollowedByGarbageGivesTheZipReadersError) {
    // The first two bytes choose the ZIP path for good: once "PK" is seen there is no second try
    // as a plain file, and the error is the ZIP reader's instead of kNotAServiceFileText.
    write_bytes(path("s.kvrservice"), "PK" + noise(5000));
    auto r = import_service(data(), path("s.kvrservice").string());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Not a zip archive");
}

TEST_F(ServiceImport, MissingFileGivesTheSystemsText) {
    auto r = import_service(data(), path("nothing.kvrbundle").string());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "No such file or directory");
}

TEST_F(ServiceImport, OnlyValidBackgroundNamesAreUnpacked) {
    // Only the last entry is a regular file directly under media/backgrounds/ with an accepted
    // name. The others climb with "..", are absolute, have an empty path step, start with a dot,
    // sit in a subfolder, differ in case, are a link or a folder, or lack the media/ prefix. They
    // are passed over and do not fail the import.
    const fs::path zip = make_zip("evil.kvrbundle", {
                                                        {"service.json", kManifest},
                                                        {"media/backgrounds/../../escape.jpg", "x"},
                                                        {"media/../escape2.jpg", "x"},
                                                        {"/tmp/kvr-absolute-escape.jpg", "x"},
                                                        {"media//escape3.jpg", "x"},
                                                        {"media/backgrounds/.hidden.jpg", "x"},
                                                        {"media/backgrounds/sub/dir.jpg", "x"},
                                                        {"media/Backgrounds/a.jpg", "x"},
                                                        {"media/backgrounds/link.jpg", "/etc/passwd", "link"},
                                                        {"media/", "", "dir"},
                                                        {"media/backgrounds/", "", "dir"},
                                                        {"backgrounds/top.jpg", "x"},
                                                        {"media/backgrounds/good.jpg", "good", "file", "store"},
                                                    });
    auto r = import_service(data(), zip.string());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), kManifest);
    EXPECT_EQ(background_files(), std::vector<std::string>{"good.jpg"});
    EXPECT_EQ(read_bytes(backgrounds() / "good.jpg"), "good");
    // These are places where careless joining would put the files. Dropping media/ and joining to
    // data gives data/backgrounds/../../escape.jpg, which is escape.jpg in the temporary folder.
    // Joining media/../escape2.jpg as it stands gives data/escape2.jpg.
    EXPECT_FALSE(fs::exists(tmp_.path() / "escape.jpg"));
    EXPECT_FALSE(fs::exists(data() / "escape2.jpg"));
    EXPECT_FALSE(fs::exists("/tmp/kvr-absolute-escape.jpg"));
}

TEST_F(ServiceImport, AnExistingBackgroundWinsAndIsNeverWrittenThrough) {
    fs::create_directories(backgrounds());
    write_bytes(backgrounds() / "sun.jpg", "mine");
    const fs::path elsewhere = path("elsewhere.jpg");
    ::symlink(elsewhere.c_str(), (backgrounds() / "moon.jpg").c_str());  // dangling link of that name
    const fs::path zip = make_zip("b.kvrbundle", {
                                                     {"service.json", kManifest},
                                                     {"media/backgrounds/sun.jpg", "theirs"},
                                                     {"media/backgrounds/moon.jpg", "theirs"},
                                                 });
    // A name already taken is no error: the import succeeds and the bundle's copy is left out.
    auto r = import_service(data(), zip.string());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(read_bytes(backgrounds() / "sun.jpg"), "mine");
    // is_symlink looks at the link itself, whereas exists follows it. A plain existence test would
    // call moon.jpg free, and writing there would create elsewhere.jpg.
    EXPECT_TRUE(fs::is_symlink(backgrounds() / "moon.jpg"));
    EXPECT_FALSE(fs::exists(elsewhere));
    EXPECT_EQ(background_files(), (std::vector<std::string>{"moon.jpg", "sun.jpg"}));
}

TEST_F(ServiceImport, ABackgroundNamedLikeTheTemporaryIsKept) {
    // "a.part" is a valid background of its own; unpacking "a.jpg" must not
    // truncate or replace it on the way.
    fs::create_directories(backgrounds());
    write_bytes(backgrounds() / "a.part", "an older background");
    const fs::path zip = make_zip("b.kvrbundle", {
                                                     {"service.json", kManifest},
                                                     {"media/backgrounds/a.jpg", "new"},
                                                     {"media/backgrounds/noext", "plain"},
                                                 });
    // Swapping the extension of a.jpg for .part would hit the older file. "noext" covers a name
    // that has no extension to swap.
    auto r = import_service(data(), zip.string());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(read_bytes(backgrounds() / "a.part"), "an older background");
    EXPECT_EQ(read_bytes(backgrounds() / "a.jpg"), "new");
    EXPECT_EQ(read_bytes(backgrounds() / "noext"), "plain");
    // Exactly three names, so whatever temporary names were used are gone.
    EXPECT_EQ(background_files(), (std::vector<std::string>{"a.jpg", "a.part", "noext"}));
}

TEST_F(ServiceImport, ManifestRules) {
    struct Case {
        std::string what;
        std::vector<Entry> entries;
        bool ok;
        std::string expect;
    };
    // A repeated service.json is allowed and the last one counts. Inside an archive the text is
    // returned without a JSON check, unlike a plain file, where "<xml/>" is refused. Another case,
    // a folder in front or a directory entry does not count as the manifest.
    const std::vector<Case> cases = {
        {"later service.json wins",
         {{"service.json", "[1]"}, {"service.json", "[2]"}},
         true,
         "[2]"},
        {"not parsed as JSON here", {{"service.json", "not json at all"}}, true, "not json at all"},
        {"only the exact name counts",
         {{"Service.json", "[1]"}, {"x/service.json", "[1]"}, {"service.json/", "", "dir"}},
         false,
         std::string(kNoServiceInBundleText)},
        {"an empty archive", {}, false, std::string(kNoServiceInBundleText)},
    };
    std::vector<std::pair<std::string, std::vector<Entry>>> specs;
    // Archive i is named "m" plus i, so zips[i] belongs to cases[i]. All of them are built in one
    // python run.
    for (std::size_t i = 0; i < cases.size(); ++i) specs.push_back({"m" + std::to_string(i), cases[i].entries});
    const auto zips = make_zips(specs);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        auto r = import_service(data(), zips[i].string());
        ASSERT_EQ(r.ok(), c.ok);
        EXPECT_EQ(r.ok() ? r.value() : r.error(), c.expect);
    }
}

TEST_F(ServiceImport, WithoutServiceTheBackgroundsAreStillUnpacked) {
    const fs::path zip = make_zip("b.kvrbundle", {{"media/backgrounds/sun.jpg", "sun"}});
    auto r = import_service(data(), zip.string());
    ASSERT_FALSE(r.ok());
    // A missing manifest is reported without undoing the backgrounds. Going over a size limit is
    // different: there nothing is kept.
    EXPECT_EQ(r.error(), kNoServiceInBundleText);
    EXPECT_EQ(read_bytes(backgrounds() / "sun.jpg"), "sun");
}

TEST_F(ServiceImport, ManifestThatIsNotUtf8Fails) {
    // ED A0 80 would encode the surrogate U+D800, which UTF-8 does not allow. Manifests from an
    // archive skip the JSON check but must still be valid UTF-8.
    const fs::path zip = make_zip("b.kvrbundle", {{"service.json", "{\"a\":\"\xed\xa0\x80\"}"}});
    auto r = import_service(data(), zip.string());
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("UTF-8"), std::string::npos) << r.error();
}

TEST_F(ServiceImport, ZipBombsAreRefused) {
    // The counts are whole MiB: 220200960 is 210, 209715200 is 200 and 68157440 is 65. They lie
    // just over the background limit, exactly on it, and just over the 64 MiB manifest limit.
    const auto zips = make_zips({
        {"bg.kvrbundle", {{"service.json", kManifest}, {"media/backgrounds/big.mp4", "220200960", "zeros"}}},
        {"edge.kvrbundle", {{"service.json", kManifest}, {"media/backgrounds/edge.mp4", "209715200", "zeros"}}},
        {"mf.kvrbundle", {{"service.json", "68157440", "zeros"}}},
    });
    // A background of 210 MiB of zeros deflates to a few hundred KB.
    const fs::path& bg = zips[0];
    // The archive itself is under 1 MiB, so a check on the size of the bundle file could not catch
    // it.
    EXPECT_LT(fs::file_size(bg), 1u << 20);
    auto r = import_service(data(), bg.string());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "The background big.mp4 in this bundle is larger than 200 MiB, too large to import.");
    EXPECT_TRUE(background_files().empty());  // no truncated file, no temporary left

    // Exactly at the limit is still a background.
    auto e = import_service(data(), zips[1].string());
    ASSERT_TRUE(e.ok()) << e.error();
    // The limit is inclusive: 200 MiB passes whole, and only more than that is refused.
    EXPECT_EQ(fs::file_size(backgrounds() / "edge.mp4"), 209'715'200u);

    // A manifest of 65 MiB.
    auto m = import_service(data(), zips[2].string());
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error(), "The service in this bundle is larger than 64 MiB, too large to import.");
}

TEST_F(ServiceImport, AHeaderThatUnderstatesTheSizeDoesNotGetPastTheLimit) {
    // The headers claim 100 bytes; the deflated data expands past the limits.
    const auto zips = make_zips({
        {"manifest.kvrbundle", {{"service.json", "68157440", "zeros"}}},
        {"background.kvrbundle",
         {{"service.json", kManifest}, {"media/backgrounds/big.mp4", "220200960", "zeros"}}},
    });
    // The uncompressed size sits at offset 22 of a local header and 24 of a central one. Both
    // become 100 while the compressed size stays true, so the data can still be found. The script
    // finds the central directory through offset 16 of the 22-byte end record, which works because
    // these archives have no comment. Entries of up to 1000 bytes, such as the manifest, keep
    // their true size.
    const char* patch = R"PY(
import struct, sys, zipfile
for p in sys.argv[1:]:
    d = bytearray(open(p, 'rb').read())
    with zipfile.ZipFile(p) as z:
        infos = z.infolist()
    for i in infos:  # local headers
        if i.file_size > 1000:
            struct.pack_into('<I', d, i.header_offset + 22, 100)
    c = struct.unpack_from('<I', d, len(d) - 22 + 16)[0]
    for i in infos:  # central headers, in order
        nlen, xlen, clen = struct.unpack_from('<HHH', d, c + 28)
        if i.file_size > 1000:
            struct.pack_into('<I', d, c + 24, 100)
        c += 46 + nlen + xlen + clen
    open(p, 'wb').write(bytes(d))
)PY";
    ASSERT_EQ(run_python(tmp_.path(), patch, {zips[0].string(), zips[1].string()}).status, 0);

    auto m = import_service(data(), zips[0].string());
    ASSERT_FALSE(m.ok());
    // The text is the same as with truthful headers, so the limit has to be applied to the bytes
    // as they unpack, not just to the claimed size.
    EXPECT_EQ(m.error(), "The service in this bundle is larger than 64 MiB, too large to import.");

    auto b = import_service(data(), zips[1].string());
    ASSERT_FALSE(b.ok());
    EXPECT_EQ(b.error(), "The background big.mp4 in this bundle is larger than 200 MiB, too large to import.");
    EXPECT_TRUE(background_files().empty());  // the part written so far is gone again
}

// The backgrounds of one bundle together stay within a total (1 GiB, here
// lowered to 3 MiB), whether the headers tell the sizes or understate them;
// past it nothing of the bundle is kept.
TEST_F(ServiceImport, TheBackgroundsTogetherStayWithinTheTotal) {
    // The destructor also runs when an ASSERT leaves the test early, so the lowered limit does not
    // carry over to later tests in the same process.
    struct Limit {
        Limit() { kelvara::service::service_testing::set_unpack_limit(3u << 20); }
        ~Limit() { kelvara::service::service_testing::set_unpack_limit(0); }
    } limit;
    const std::string text =
        "The backgrounds in this bundle come to more than 3 MiB unpacked, more than can be imported here; "
        "nothing of the bundle was kept.";
    // Each background is far below 200 MiB, so only the total can refuse them: 2 + 2 = 4 MiB is
    // over 3 MiB, while 1 + 1 = 2 MiB is within it.
    const auto zips = make_zips({
        {"told.kvrbundle",
         {{"service.json", kManifest},
          {"media/backgrounds/a.mp4", "2097152", "zeros"},
          {"media/backgrounds/b.mp4", "2097152", "zeros"}}},
        {"understated.kvrbundle",
         {{"service.json", kManifest},
          {"media/backgrounds/a.mp4", "2097152", "zeros"},
          {"media/backgrounds/b.mp4", "2097152", "zeros"}}},
        {"within.kvrbundle",
         {{"service.json", kManifest},
          {"media/backgrounds/a.mp4", "1048576", "zeros"},
          {"media/backgrounds/b.mp4", "1048576", "zeros"}}},
    });
    // Afterwards the two backgrounds claim 200 bytes together, which passes any check made on the
    // headers. The excess shows only while b.mp4 unpacks, when a.mp4 has already taken 2 of the 3
    // MiB.
    const char* understate = R"PY(
import struct, sys, zipfile
p = sys.argv[1]
d = bytearray(open(p, 'rb').read())
with zipfile.ZipFile(p) as z:
    infos = z.infolist()
for i in infos:
    if i.file_size > 1000:
        struct.pack_into('<I', d, i.header_offset + 22, 100)
c = struct.unpack_from('<I', d, len(d) - 22 + 16)[0]
for i in infos:
    nlen, xlen, clen = struct.unpack_from('<HHH', d, c + 28)
    if i.file_size > 1000:
        struct.pack_into('<I', d, c + 24, 100)
    c += 46 + nlen + xlen + clen
open(p, 'wb').write(bytes(d))
)PY";
    ASSERT_EQ(run_python(tmp_.path(), understate, {zips[1].string()}).status, 0);

    // Index 0 has truthful sizes and index 1 the patched ones; both must end with the same text
    // and an empty folder. For index 1 that means removing a.mp4 again although it unpacked
    // without trouble.
    for (std::size_t z : {0u, 1u}) {
        auto r = import_service(data(), zips[z].string());
        ASSERT_FALSE(r.ok()) << zips[z];
        EXPECT_EQ(r.error(), text) << zips[z];
        EXPECT_TRUE(background_files().empty()) << zips[z];  // not even the first background
    }
    // The 3 MiB limit still applies here, which shows that the refusals came from the totals and
    // not from the setting alone.
    auto ok = import_service(data(), zips[2].string());
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_EQ(background_files(), (std::vector<std::string>{"a.mp4", "b.mp4"}));
}

// Where the disk's free space, less what must stay free, is what limits the
// backgrounds, the refusal says so (not "more than 0 MiB").
TEST_F(ServiceImport, ABundleThatDoesNotFitOnTheDiskSaysThereIsNotEnoughFreeSpace) {
    // Each block below holds its own guard, so the pretended free space ends with the block, also
    // when an ASSERT returns early.
    struct FreeSpace {
        explicit FreeSpace(std::uint64_t bytes) { kelvara::service::service_testing::set_free_space(bytes); }
        ~FreeSpace() { kelvara::service::service_testing::set_free_space(std::nullopt); }
    };
    const std::string text =
        "There is not enough free space on this disk for the backgrounds in this bundle (256 MiB must stay free); "
        "nothing of the bundle was kept.";
    // The backgrounds need 1 MiB, 2 + 2 = 4 MiB, and nothing at all.
    const auto zips = make_zips({
        {"small.kvrbundle", {{"service.json", kManifest}, {"media/backgrounds/a.jpg", "1048576", "zeros"}}},
        {"four.kvrbundle",
         {{"service.json", kManifest},
          {"media/backgrounds/b.mp4", "2097152", "zeros"},
          {"media/backgrounds/c.mp4", "2097152", "zeros"}}},
        {"plain.kvrbundle", {{"service.json", kManifest}}},
    });
    {
        // 200 MiB less the 256 MiB reserve is below zero. Unsigned subtraction would wrap that to
        // a huge amount of room, so this case has to count as none.
        FreeSpace low(200u << 20);  // less than must stay free
        auto r = import_service(data(), zips[0].string());
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), text);
        EXPECT_TRUE(background_files().empty());
        // A bundle without backgrounds needs no room.
        EXPECT_TRUE(import_service(data(), zips[2].string()).ok());
    }
    {
        // 259 MiB less the 256 MiB reserve leaves 3. The bundle that needs 4 is refused, and the
        // one that needs 1 fits, although the block above refused it.
        FreeSpace some((256u + 3u) << 20);  // room for 3 MiB
        auto r = import_service(data(), zips[1].string());
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), text);
        EXPECT_TRUE(background_files().empty());
        auto ok = import_service(data(), zips[0].string());
        ASSERT_TRUE(ok.ok()) << ok.error();
        EXPECT_EQ(background_files(), (std::vector<std::string>{"a.jpg"}));
    }
}

TEST_F(ServiceImport, ACorruptBackgroundFailsAndLeavesNoFile) {
    // Stored data reaches the CRC check as it is. In deflated data a changed byte could instead
    // upset the decompressor and give another error.
    const fs::path zip = make_zip("b.kvrbundle", {{"service.json", kManifest},
                                                  {"media/backgrounds/sun.jpg", noise(100'000), "file", "store"}});
    // Flip a byte inside the stored data: the CRC no longer matches.
    std::string bytes = read_bytes(zip);
    // find stops at the first match, the name in the local header. The name is 25 characters long,
    // and 5000 more lands well inside the 100,000 bytes of data that follow.
    const auto at = bytes.find("media/backgrounds/sun.jpg") + 25 + 5000;
    // XOR with a non-zero value is certain to change the byte, whatever it was.
    bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
    write_bytes(zip, bytes);
    auto r = import_service(data(), zip.string());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "CRC error");
    // A CRC can be judged only after the last byte has been read, so data unpacked by then must
    // not remain under the background's name.
    EXPECT_TRUE(background_files().empty());
}

TEST_F(ServiceImport, TheDataFolderComesFirst) {
    ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    // The file is a valid plain service, so the lookup of the data folder is the only thing left
    // to fail.
    write_bytes(path("s.kvrservice"), kManifest);
    // This overload finds the data folder from the environment. A plain file unpacks no
    // backgrounds, yet the import still stops when no folder can be found.
    auto r = import_service(path("s.kvrservice").string());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "unknown path");
}

}  // namespace
