/*
 * Calls export_service on a temporary folder tree and checks both the returned Status and what is
 * left on disk. A test places backgrounds under data/backgrounds, passes a manifest string, a list
 * of media references and a bundle flag, then reads the result back. Bundles are read by python's
 * zipfile, so a mistake shared by the project's own writer and reader would still show. Several
 * tests compare the complete listing of the temporary folder, which makes a leftover working file
 * a failure; check.py belongs in that listing once python has run there.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lib/service/service_file.hpp"
#include "service_test_util.hpp"
#include "shell_temp_dir.hpp"

namespace fs = std::filesystem;
using kelvara::service::export_service;
using kelvara::Status;
using kelvara::testing::noise;
using kelvara::testing::read_bytes;
using kelvara::testing::run_python;
using kelvara::testing::ScopedEnv;
using kelvara::testing::TempDir;
using kelvara::testing::write_bytes;

namespace {

// The two literals join into one line without a break between them. Tests compare these exact
// bytes with the exported file, so reordering keys or changing white space on export would fail.
const std::string kManifest =
    R"({"format":"kelvara-service","version":1,"kind":"bundle","exportedAt":"2024-04-07T09:30:00.000Z",)"
    R"("agenda":{"id":"a1","name":"Easter","items":[]},"songs":[],"theme":null})";

// Reads a bundle with python's zipfile and prints one line per entry, after
// checking the file's own structure: no ZIP64 extra field in any local or
// central header, and no ZIP64 end records.
const char* kInspect = R"PY(
import struct, sys, zipfile
path = sys.argv[1]
data = open(path, 'rb').read()
def extra_ids(extra):
    ids, i = [], 0
    while i + 4 <= len(extra):
        hid, size = struct.unpack('<HH', extra[i:i+4])
        ids.append(hid)
        i += 4 + size
    return ids
assert data[-22:-18] == b'PK\x05\x06', 'no plain end record'
assert b'PK\x06\x06' not in data[-200:] and b'PK\x06\x07' not in data[-200:], 'zip64 end record'
with zipfile.ZipFile(path) as z:
    assert z.testzip() is None
    for i in z.infolist():
        sig, ver, flags, method, t, d, crc, csize, usize, nlen, xlen = struct.unpack(
            '<IHHHHHIIIHH', data[i.header_offset:i.header_offset + 30])
        local_extra = data[i.header_offset + 30 + nlen:i.header_offset + 30 + nlen + xlen]
        zip64 = 1 in extra_ids(i.extra) or 1 in extra_ids(local_extra)
        print(i.filename, i.compress_type, '%d-%d-%d %d:%d:%d' % i.date_time,
              oct((i.external_attr >> 16) & 0o777), oct(i.external_attr >> 28), i.create_system,
              int(zip64), (i.flag_bits >> 1) & 3, i.file_size, z.read(i.filename) == open(sys.argv[2] + '/' + i.filename, 'rb').read() if len(sys.argv) > 2 else '')
)PY";

class ServiceExport : public ::testing::Test {
protected:
    // Creates data on the way to data/backgrounds, so a listing of the temporary folder starts out
    // as just "data".
    void SetUp() override { fs::create_directories(backgrounds()); }

    fs::path data() const { return tmp_.path() / "data"; }
    fs::path backgrounds() const { return data() / "backgrounds"; }
    fs::path out(const std::string& name) const { return tmp_.path() / name; }

    // With expected_root, the script compares each entry with the file at expected_root/name and
    // ends the line in True or False; without it the last field is empty. An assert that fails in
    // the script gives a non-zero exit status, which is reported here.
    std::vector<std::string> inspect(const fs::path& bundle, const fs::path& expected_root = {}) {
        std::vector<std::string> args = {bundle.string()};
        if (!expected_root.empty()) args.push_back(expected_root.string());
        auto r = run_python(tmp_.path(), kInspect, args);
        // An ASSERT macro returns without a value and so can't be used in a function that returns
        // a vector. The test is marked failed and goes on with the lines there are.
        EXPECT_EQ(r.status, 0) << r.out;
        std::vector<std::string> lines;
        std::string line;
        // Text counts as a line once its newline arrives; python's print ends each line with one,
        // so the last entry is not lost.
        for (char c : r.out) {
            if (c == '\n') {
                lines.push_back(line);
                line.clear();
            } else {
                line += c;
            }
        }
        return lines;
    }

    // The entries' names as the central directory lists them.
    std::vector<std::string> entry_names(const fs::path& bundle) {
        std::vector<std::string> names;
        // The name is the first field, so "service.json 8 1980-1-1 ..." gives "service.json". This
        // needs entry names without spaces.
        for (const auto& l : inspect(bundle)) names.push_back(l.substr(0, l.find(' ')));
        return names;
    }

    std::vector<fs::path> files_in(const fs::path& dir) {
        std::vector<fs::path> v;
        for (const auto& e : fs::directory_iterator(dir)) v.push_back(e.path().filename());
        // directory_iterator has no fixed order. Sorting is by byte value, so expected lists put
        // upper case first: "Easter.kvrbundle" comes before "check.py".
        std::sort(v.begin(), v.end());
        return v;
    }

    TempDir tmp_;
};

TEST_F(ServiceExport, BundleHasTheExactZipForm) {
    const std::string photo = noise(300'000, 7);
    const std::string video = noise(50'000, 9);
    write_bytes(backgrounds() / "sunrise-01.jpg", photo);
    write_bytes(backgrounds() / "loop.mp4", video);
    ::chmod((backgrounds() / "loop.mp4").c_str(), 0600);  // the entry's mode is fixed, not the file's

    const fs::path target = out("Easter.kvrbundle");
    const Status st = export_service(data(), target.string(), kManifest,
                                     {"backgrounds/sunrise-01.jpg", "backgrounds/loop.mp4"}, true);
    ASSERT_TRUE(st.ok()) << st.error();

    // Expected contents laid out as a tree, for the byte comparison.
    const fs::path expect = out("expect");
    // The script looks up files by entry name, so this tree needs the media/ prefix that the
    // archive adds. The references given to export_service don't carry it.
    fs::create_directories(expect / "media" / "backgrounds");
    write_bytes(expect / "service.json", kManifest);
    write_bytes(expect / "media" / "backgrounds" / "sunrise-01.jpg", photo);
    write_bytes(expect / "media" / "backgrounds" / "loop.mp4", video);

    // name, method, date, permissions, file type, made on Unix, zip64, deflate level bits, size, bytes
    const std::vector<std::string> want = {
        "service.json 8 1980-1-1 0:0:0 0o644 0o10 3 0 0 " + std::to_string(kManifest.size()) + " True",
        "media/backgrounds/sunrise-01.jpg 0 1980-1-1 0:0:0 0o644 0o10 3 0 0 300000 True",
        "media/backgrounds/loop.mp4 0 1980-1-1 0:0:0 0o644 0o10 3 0 0 50000 True",
    };
    // The order counts too: the manifest first, then the media as they were listed.
    EXPECT_EQ(inspect(target, expect), want);
    EXPECT_EQ(files_in(tmp_.path()), (std::vector<fs::path>{"Easter.kvrbundle", "check.py", "data", "expect"}));
}

TEST_F(ServiceExport, EmptyMediaListGivesTheManifestAlone) {
    const fs::path target = out("s.kvrbundle");
    // "42" is a complete JSON value, which is enough: the exporter asks for JSON, not for an
    // object or a known format.
    ASSERT_TRUE(export_service(data(), target.string(), "42", {}, true).ok());
    EXPECT_EQ(entry_names(target), std::vector<std::string>{"service.json"});
}

TEST_F(ServiceExport, InvalidOrUnreadableReferencesAreSkipped) {
    write_bytes(backgrounds() / "ok.jpg", "jpeg");
    write_bytes(backgrounds() / "a b.jpg", "x");
    write_bytes(data() / "outside.jpg", "x");
    fs::create_directories(backgrounds() / "folder.jpg");
    // Each bad reference breaks one rule: case, leading dot, space, a ".." step, a media/ prefix,
    // no such file, a folder. "a b.jpg" and "outside.jpg" do exist, so they can't be passed over
    // merely as missing. The good one comes last, which shows that skipping does not end the loop.
    const std::vector<std::string> media = {
        "Backgrounds/ok.jpg",     "backgrounds/.ok.jpg",     "backgrounds/a b.jpg",
        "backgrounds/../outside.jpg", "media/backgrounds/ok.jpg", "backgrounds/missing.jpg",
        "backgrounds/folder.jpg", "backgrounds/ok.jpg",
    };
    const fs::path target = out("s.kvrbundle");
    const Status st = export_service(data(), target.string(), kManifest, media, true);
    ASSERT_TRUE(st.ok()) << st.error();
    EXPECT_EQ(entry_names(target), (std::vector<std::string>{"service.json", "media/backgrounds/ok.jpg"}));
}

TEST_F(ServiceExport, ADuplicateReferenceFailsAndLeavesTheTargetAlone) {
    write_bytes(backgrounds() / "a.jpg", "jpeg");
    const fs::path target = out("s.kvrbundle");
    // Old content in place reveals a target that was opened or replaced before the failure.
    write_bytes(target, "previous export");
    const Status st =
        export_service(data(), target.string(), kManifest, {"backgrounds/a.jpg", "backgrounds/a.jpg"}, true);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "File already exists");
    EXPECT_EQ(read_bytes(target), "previous export");
    EXPECT_EQ(files_in(tmp_.path()), (std::vector<fs::path>{"data", "s.kvrbundle"}));
}

TEST_F(ServiceExport, NotJsonWritesNothing) {
    // The manifest is checked in both forms, even though a plain file would merely copy it.
    for (bool bundle : {false, true}) {
        const fs::path target = out("s.kvr");
        const Status st = export_service(data(), target.string(), "{\"agenda\":", {}, bundle);
        ASSERT_FALSE(st.ok());
        // rfind with position 0 can match only at the start, so this is a prefix test; what
        // follows is the parser's wording and stays open.
        EXPECT_EQ(st.error().rfind("not JSON: ", 0), 0u) << st.error();
        EXPECT_EQ(files_in(tmp_.path()), std::vector<fs::path>{"data"});
    }
}

TEST_F(ServiceExport, PlainFileIsTheManifestByteForByte) {
    write_bytes(backgrounds() / "a.jpg", "jpeg");
    const fs::path target = out("s.kvrservice");
    // Writing over the old bytes without cutting the file would leave a tail of x's behind the
    // manifest.
    write_bytes(target, std::string(10'000, 'x'));  // a longer file it replaces
    // With bundle false, the reference to an existing background has no effect on the output.
    ASSERT_TRUE(export_service(data(), target.string(), kManifest, {"backgrounds/a.jpg"}, false).ok());
    EXPECT_EQ(read_bytes(target), kManifest);
    EXPECT_EQ(files_in(tmp_.path()), (std::vector<fs::path>{"data", "s.kvrservice"}));
}

TEST_F(ServiceExport, BundleReplacesAnExistingTarget) {
    const fs::path target = out("s.kvrbundle");
    write_bytes(target, "old");
    ASSERT_TRUE(export_service(data(), target.string(), kManifest, {}, true).ok());
    // zipfile can list the entries only if a whole archive took the place of the three old bytes.
    EXPECT_EQ(entry_names(target), std::vector<std::string>{"service.json"});
}

TEST_F(ServiceExport, AFileAlreadyNamedLikeTheTemporaryIsNeverTouched) {
    const fs::path target = out("s.kvrbundle");
    const fs::path part = out("s.kvrbundle.part");
    write_bytes(part, "someone's file");
    ::symlink((tmp_.path() / "nowhere").c_str(), out("t.kvrbundle.part").c_str());
    // The first export finds a regular file at its target's name plus ".part", the second a
    // dangling link. Both have to succeed by working under some other name.
    ASSERT_TRUE(export_service(data(), target.string(), kManifest, {}, true).ok());
    ASSERT_TRUE(export_service(data(), out("t.kvrbundle").string(), kManifest, {}, true).ok());
    EXPECT_EQ(read_bytes(part), "someone's file");
    EXPECT_TRUE(fs::is_symlink(out("t.kvrbundle.part")));
    // Opening the link for writing with creation would have made "nowhere", so its absence shows
    // the link was not followed.
    EXPECT_FALSE(fs::exists(tmp_.path() / "nowhere"));
    EXPECT_EQ(entry_names(target), std::vector<std::string>{"service.json"});
    EXPECT_EQ(files_in(tmp_.path()), (std::vector<fs::path>{"check.py", "data", "s.kvrbundle", "s.kvrbundle.part",
                                                            "t.kvrbundle", "t.kvrbundle.part"}));
}

TEST_F(ServiceExport, FailuresOfTheFileSystemComeBackAsItsText) {
    // The manifest "1" is valid JSON, so the missing folder is what fails here. The expected text
    // is the system's own, with no path or prefix, and is the same for both forms.
    const Status plain = export_service(data(), (out("no-such-folder") / "s.kvrservice").string(), "1", {}, false);
    ASSERT_FALSE(plain.ok());
    EXPECT_EQ(plain.error(), "No such file or directory");
    const Status bundle = export_service(data(), (out("no-such-folder") / "s.kvrbundle").string(), "1", {}, true);
    ASSERT_FALSE(bundle.ok());
    EXPECT_EQ(bundle.error(), "No such file or directory");
}

TEST_F(ServiceExport, ABackgroundTooLargeForZip32FailsWithoutWriting) {
    // A sparse file: the size is refused before any byte is read.
    const fs::path big = backgrounds() / "huge.mp4";
    const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // 0x100000000 is one more than 0xFFFFFFFF, the largest size a 32-bit header field can hold.
    // ftruncate sets the length without writing data, so the test needs hardly any disk space.
    ASSERT_EQ(::ftruncate(fd, 0x100000000LL), 0);  // 4 GiB
    ::close(fd);
    const fs::path target = out("s.kvrbundle");
    const Status st = export_service(data(), target.string(), kManifest, {"backgrounds/huge.mp4"}, true);
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.error().find("4 GiB"), std::string::npos) << st.error();
    // Neither the target nor a temporary file may exist after the refusal.
    EXPECT_EQ(files_in(tmp_.path()), std::vector<fs::path>{"data"});
}

TEST_F(ServiceExport, TheDataFolderComesFirstEvenForAPlainFile) {
    ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    const fs::path target = out("s.kvrservice");
    // This overload takes no data folder and has to find one from the environment, which offers
    // neither variable here. The lookup fails before the target is created, although a plain
    // export reads no backgrounds.
    const Status st = export_service(target.string(), kManifest, {}, false);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "unknown path");
    EXPECT_FALSE(fs::exists(target));
}

}  // namespace
