// The protected form, the master key file and the choice between the Secret
// Service and the file.
#include "lib/secrets/protector.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <thread>

#include "lib/log.hpp"
#include "secrets_test_support.hpp"

namespace kelvara {
namespace {

namespace fs = std::filesystem;
using secrets::Keyring;
using testing::slurp;
using testing::spit;

secrets::SecretText text(const char* s) { return secrets::SecretText(std::string(s)); }
// A master key of the required length made of one repeated byte, so that keys with different fills
// differ and expected values are easy to write out.
secrets::SecretText key_of(char fill) { return secrets::SecretText(std::string(secrets::kMasterKeyBytes, fill)); }

// Returns only the permission bits; the mask drops the file type, so the result compares directly
// with a value such as 0600. If stat fails, the failure is recorded and the zeroed struct gives 0.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

TEST(SecretText, PrintsRedactedAndComparesByContent) {
    const secrets::SecretText key = text("sk-live-0123456789");
    std::ostringstream out;
    out << "key=" << key;
    EXPECT_EQ(out.str(), "key=[redacted]");
    EXPECT_EQ(key.reveal(), "sk-live-0123456789");
    EXPECT_TRUE(key == text("sk-live-0123456789"));
    EXPECT_FALSE(key == text("sk-live-0123456780"));
    // A value that is only the beginning of the key must not count as equal.
    EXPECT_FALSE(key == text("sk-live"));

    secrets::SecretText moved_from = text("abc");
    const secrets::SecretText moved_to(std::move(moved_from));
    EXPECT_EQ(moved_to.reveal(), "abc");
    EXPECT_TRUE(moved_from.empty());  // NOLINT(bugprone-use-after-move): the move wipes the source
}

// Sealing ties a value to three things: the master key, the machine id and the purpose. Each is
// changed on its own below while the other two stay right, so an input that was not bound in would
// show up as a value that still opens.
TEST(SealedValue, OpensOnlyWithTheSameKeyComputerAndPurpose) {
    const secrets::SecretText master = key_of('a');
    const secrets::SecretText value = text("abcDEF123");
    auto sealed = secrets::seal(master, "machine-1", "deepgram.key", value);
    ASSERT_TRUE(sealed.ok()) << sealed.error();
    const std::string& s = sealed.value();
    EXPECT_TRUE(s.starts_with("KVRP1:"));
    EXPECT_EQ(s.find("abcDEF123"), std::string::npos);
    EXPECT_TRUE(secrets::is_protected_form(s));
    EXPECT_TRUE(secrets::is_protected_form(" \n" + s + "\n"));

    auto opened = secrets::open_sealed(master, "machine-1", "deepgram.key", s);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->reveal(), "abcDEF123");
    EXPECT_TRUE(secrets::open_sealed(master, "machine-1", "deepgram.key", s + "\n"));  // an editor's line break

    // A fresh nonce each time: the same key never seals to the same text.
    EXPECT_NE(secrets::seal(master, "machine-1", "deepgram.key", value).value(), s);

    EXPECT_FALSE(secrets::open_sealed(key_of('b'), "machine-1", "deepgram.key", s)) << "another user's master key";
    EXPECT_FALSE(secrets::open_sealed(master, "machine-2", "deepgram.key", s)) << "another computer";
    EXPECT_FALSE(secrets::open_sealed(master, "", "deepgram.key", s)) << "no machine id";
    EXPECT_FALSE(secrets::open_sealed(master, "machine-1", "llm.key", s)) << "another purpose";
    // The same fill as the right key but one byte short: a key of the wrong length is refused, not
    // padded.
    EXPECT_FALSE(secrets::open_sealed(secrets::SecretText(std::string(31, 'a')), "machine-1", "deepgram.key", s));
}

TEST(SealedValue, AnythingDamagedDoesNotOpen) {
    const secrets::SecretText master = key_of('k');
    const std::string good = secrets::seal(master, "m", "p", text("theKey42")).value();
    std::vector<std::string> damaged;
    for (std::size_t i = secrets::kProtectedMarker.size(); i < good.size(); ++i) {
        std::string d = good;
        // The replacement differs from the original in every case: an A becomes B and anything
        // else becomes A, so no copy is accidentally still good.
        d[i] = d[i] == 'A' ? 'B' : 'A';  // every byte of the payload, one at a time
        damaged.push_back(d);
    }
    damaged.push_back(good.substr(0, good.size() - 4));
    damaged.push_back("KVRP1:");
    damaged.push_back("KVRP1:====");
    damaged.push_back("KVRP1:AAAA");
    damaged.push_back("KVRP1:" + std::string(40, '*'));
    // substr(6) drops the six characters of "KVRP1:", so an intact payload stands behind a marker
    // that differs in one digit.
    damaged.push_back("KVRP2:" + good.substr(6));
    damaged.push_back("theKey42");
    for (const std::string& d : damaged) {
        EXPECT_FALSE(secrets::open_sealed(master, "m", "p", d)) << d;
    }
}

TEST(SealedValue, EmptyAndLongValuesRoundTrip) {
    const secrets::SecretText master = key_of('z');
    // The empty value matters because an opened empty secret has to stay distinct from a failure
    // to open, which gives no value at all.
    for (const std::string& v : {std::string(), std::string(1, 'x'), std::string(5000, 'y')}) {
        auto sealed = secrets::seal(master, "m", "p", secrets::SecretText(v));
        ASSERT_TRUE(sealed.ok());
        auto opened = secrets::open_sealed(master, "m", "p", sealed.value());
        ASSERT_TRUE(opened);
        EXPECT_EQ(opened->reveal(), v);
    }
}

class MasterKeyFileTest : public ::testing::Test {
protected:
    testing::TempDir tmp_;
    // The two folders above the file do not exist at first, so making the key has to make them
    // too. The initialiser uses tmp_, which must therefore be declared before it.
    fs::path file_ = tmp_.path() / "config" / "kelvara" / "master.key";
};

TEST_F(MasterKeyFileTest, IsMadeOnceReadableByTheUserOnly) {
    auto first = secrets::ensure_master_key_file(file_);
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(first.value().size(), secrets::kMasterKeyBytes);
    EXPECT_EQ(mode_of(file_), 0600u);
    EXPECT_EQ(mode_of(file_.parent_path()), 0700u);
    EXPECT_EQ(fs::file_size(file_), secrets::kMasterKeyBytes);

    // The second call has to read the stored key; making a new one would leave values sealed under
    // the first unable to open.
    auto again = secrets::ensure_master_key_file(file_);
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(again.value() == first.value());
    // Nothing is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(file_.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(MasterKeyFileTest, ConcurrentMakersEndWithOneKey) {
    // Sized before the threads start and never grown, so each thread can write its own element
    // without a lock. A failed call leaves its element empty, which the checks after the join
    // catch.
    std::vector<std::string> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // The index is captured by value; by reference, a thread could read it after the loop had
        // moved on.
        threads.emplace_back([&, i] {
            auto k = secrets::ensure_master_key_file(file_);
            if (k) seen[i] = std::string(k.value().reveal());
        });
    }
    for (auto& t : threads) t.join();
    for (const std::string& s : seen) EXPECT_EQ(s, seen.front());
    EXPECT_EQ(seen.front().size(), secrets::kMasterKeyBytes);
    // One entry in the folder means the makers that lost the race left no temporary file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(file_.parent_path()), fs::directory_iterator()), 1);
}

// Replacing a damaged file would hide the loss of the key and put an unrelated one in its place,
// so the call fails and the content stays as it was.
TEST_F(MasterKeyFileTest, ADamagedFileIsReportedAndNeverReplaced) {
    spit(file_, "short");
    auto r = secrets::ensure_master_key_file(file_);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("damaged"), std::string::npos) << r.error();
    EXPECT_EQ(slurp(file_), "short");

    fs::remove(file_);
    // A folder where the file should be is an error as well, not a reason to make a key.
    fs::create_directory(file_);
    EXPECT_FALSE(secrets::ensure_master_key_file(file_).ok());
}

// Reading alone is enough to narrow the mode: the file starts as 0644 and ends as 0600, and its
// key is still returned.
TEST_F(MasterKeyFileTest, LoosePermissionsAreNarrowed) {
    spit(file_, std::string(secrets::kMasterKeyBytes, 'q'));
    fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::others_read);
    auto r = secrets::read_master_key_file(file_);
    ASSERT_TRUE(r.ok());
    // A successful read is not enough, as the value inside the result is itself optional.
    ASSERT_TRUE(r.value());
    EXPECT_EQ(r.value()->reveal(), std::string(secrets::kMasterKeyBytes, 'q'));
    EXPECT_EQ(mode_of(file_), 0600u);
}

TEST_F(MasterKeyFileTest, PathFollowsTheConfigFolder) {
    {
        testing::ScopedEnv xdg("XDG_CONFIG_HOME", "/somewhere/config");
        EXPECT_EQ(secrets::master_key_file_path().value(), fs::path("/somewhere/config/kelvara/master.key"));
    }
    {
        // A relative XDG_CONFIG_HOME is ignored, and the path falls back to .config under HOME.
        testing::ScopedEnv xdg("XDG_CONFIG_HOME", "relative/ignored");
        testing::ScopedEnv home("HOME", "/home/op");
        EXPECT_EQ(secrets::master_key_file_path().value(), fs::path("/home/op/.config/kelvara/master.key"));
    }
    {
        testing::ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
        testing::ScopedEnv home("HOME", std::nullopt);
        // With neither variable set there is an error, not a path relative to the working
        // directory.
        EXPECT_FALSE(secrets::master_key_file_path().ok());
    }
}

// A Secret Service in memory, whose state the test keeps after handing it over.
struct FakeKeyringState {
    bool available = true;
    bool keeps = true;  // false: store answers success but keeps nothing
    // No value means the service has no item, which lookup reports as Missing.
    std::optional<std::string> item;
    // Counts the lookups that fail too, so a test can tell whether an unavailable service was
    // asked again.
    int lookups = 0;
    int stores = 0;
};

// Ownership of the keyring passes to SystemMasterKeys, so the test reaches it through the shared
// state. Two instances over one state behave like two runs of the program against the same
// service.
class FakeKeyring final : public Keyring {
public:
    explicit FakeKeyring(std::shared_ptr<FakeKeyringState> s) : s_(std::move(s)) {}
    Lookup lookup() override {
        ++s_->lookups;
        // Availability is checked first: a service that is down must not say whether it holds an
        // item.
        if (!s_->available) return {State::Unavailable, {}, "The name org.freedesktop.secrets was not provided"};
        if (!s_->item) return {State::Missing, {}, {}};
        return {State::Found, secrets::SecretText(*s_->item), {}};
    }
    Status store(const secrets::SecretText& v) override {
        ++s_->stores;
        if (!s_->available) return Err{"no service"};
        // With keeps false the caller still gets success, so only another lookup can show that
        // nothing was stored.
        if (s_->keeps) s_->item = std::string(v.reveal());
        return ok_status();
    }
    Status clear() override {
        s_->item.reset();
        return ok_status();
    }

private:
    std::shared_ptr<FakeKeyringState> s_;
};

class SystemMasterKeysTest : public ::testing::Test {
protected:
    SystemMasterKeysTest() { log_testing::set_log_path(tmp_.path() / "kelvara.log"); }
    // The destructor body runs before the members are destroyed, so logging lets go of the file
    // before its temporary folder goes.
    ~SystemMasterKeysTest() override { log_testing::set_log_path(std::nullopt); }

    // Each call stands for a new process: nothing remembered in an earlier object carries over,
    // only the shared keyring state and the file. The path function reads file_ through this, so
    // the result must not outlive the fixture.
    secrets::SystemMasterKeys make() {
        return secrets::SystemMasterKeys(std::make_unique<FakeKeyring>(state_),
                                         [this]() -> Result<fs::path> { return file_; });
    }
    // Counts how often the warning occurs in the log, starting each search one character after the
    // last match. Without a log file the text is empty and the count is 0.
    int warnings() {
        const std::string log = slurp(tmp_.path() / "kelvara.log");
        int n = 0;
        for (auto p = log.find("No Secret Service answered"); p != std::string::npos;
             p = log.find("No Secret Service answered", p + 1)) {
            ++n;
        }
        return n;
    }

    testing::TempDir tmp_;
    fs::path file_ = tmp_.path() / "config" / "kelvara" / "master.key";
    std::shared_ptr<FakeKeyringState> state_ = std::make_shared<FakeKeyringState>();
};

TEST_F(SystemMasterKeysTest, TheSecretServiceHoldsTheKeyWhenItAnswers) {
    auto keys = make();
    EXPECT_TRUE(keys.opening_keys().empty()) << "reading makes no key";
    EXPECT_EQ(state_->stores, 0);
    auto k = keys.sealing_key();
    ASSERT_TRUE(k.ok()) << k.error();
    ASSERT_TRUE(state_->item);
    EXPECT_EQ(state_->item->size(), 2 * secrets::kMasterKeyBytes);  // kept as hex text
    EXPECT_FALSE(fs::exists(file_)) << "no file while the Secret Service answers";
    EXPECT_EQ(warnings(), 0);

    // A new process finds the same key.
    auto later = make();
    auto k2 = later.sealing_key();
    ASSERT_TRUE(k2.ok());
    EXPECT_TRUE(k2.value() == k.value());
    // Only one key, since no file was made beside the stored item.
    ASSERT_EQ(later.opening_keys().size(), 1u);
}

TEST_F(SystemMasterKeysTest, WithoutASecretServiceTheFileStandsInWithOneWarning) {
    state_->available = false;
    auto keys = make();
    auto k = keys.sealing_key();
    ASSERT_TRUE(k.ok()) << k.error();
    EXPECT_TRUE(fs::exists(file_));
    // Asks twice more through the same object; the checks below show that neither call adds a
    // warning or a lookup.
    ASSERT_TRUE(keys.sealing_key().ok());
    ASSERT_EQ(keys.opening_keys().size(), 1u);
    EXPECT_EQ(warnings(), 1);
    EXPECT_EQ(state_->lookups, 1) << "a Secret Service that failed is not asked again";
    const std::string log = slurp(tmp_.path() / "kelvara.log");
    EXPECT_NE(log.find(file_.string()), std::string::npos) << log;
    EXPECT_NE(log.find("WARN "), std::string::npos) << log;
}

// The first run has no service and puts its key in the file. The second finds a service without an
// item and must store that same key there; a freshly made one would not match what the first run
// sealed with.
TEST_F(SystemMasterKeysTest, AFileKeyMovesIntoTheSecretServiceWhenItAppears) {
    state_->available = false;
    secrets::SecretText file_key;
    {
        auto keys = make();
        file_key = keys.sealing_key().value();
    }
    state_->available = true;
    auto keys = make();
    auto k = keys.sealing_key();
    ASSERT_TRUE(k.ok());
    EXPECT_TRUE(k.value() == file_key) << "values sealed without the Secret Service still open";
    ASSERT_TRUE(state_->item);
}

TEST_F(SystemMasterKeysTest, ValuesSealedUnderEitherKeyStillOpen) {
    // The Secret Service already holds a key, and a file key exists from a
    // run when it did not answer: both are tried, the Secret Service's first.
    state_->item = std::string(64, 'a');
    spit(file_, std::string(secrets::kMasterKeyBytes, 'f'));
    ::chmod(file_.c_str(), 0600);
    auto keys = make();
    auto opening = keys.opening_keys();
    ASSERT_EQ(opening.size(), 2u);
    EXPECT_EQ(opening[0].reveal(), std::string(secrets::kMasterKeyBytes, '\xaa'));
    EXPECT_EQ(opening[1].reveal(), std::string(secrets::kMasterKeyBytes, 'f'));
    // New values are sealed with the service's key, while the file's key serves only to open older
    // ones.
    EXPECT_TRUE(keys.sealing_key().value() == opening[0]);
}

TEST_F(SystemMasterKeysTest, ADamagedOrUnkeptItemIsNeverOverwritten) {
    // Text that does not decode as a key may still belong to something, so it is left alone:
    // nothing is stored, and the key comes from the file.
    state_->item = "not hex";
    {
        auto keys = make();
        ASSERT_TRUE(keys.sealing_key().ok());
    }
    EXPECT_EQ(state_->item, "not hex");
    EXPECT_EQ(state_->stores, 0);
    EXPECT_TRUE(fs::exists(file_));

    // A Secret Service that says it stored the key but keeps nothing: the
    // file holds it instead.
    fs::remove(file_);
    state_->item.reset();
    state_->keeps = false;
    auto keys = make();
    auto k = keys.sealing_key();
    ASSERT_TRUE(k.ok());
    EXPECT_TRUE(fs::exists(file_));
}

}  // namespace
}  // namespace kelvara
