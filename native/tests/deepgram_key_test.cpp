// The Deepgram key store: "deepgram.key" in the data folder.
#include "lib/secrets/deepgram_key.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "lib/secrets/unicode_text.hpp"
#include "secrets_test_support.hpp"

namespace kelvara {
namespace {

namespace fs = std::filesystem;
using testing::slurp;
using testing::spit;

class DeepgramKeyTest : public testing::KeyStoreTest {
protected:
    fs::path key_file() const { return data_dir() / "deepgram.key"; }
    std::string loaded() {
        auto k = secrets::load_deepgram_key();
        return k ? std::string(k->reveal()) : std::string("<none>");
    }
};

TEST_F(DeepgramKeyTest, APastedKeyIsStoredTrimmedAndProtected) {
    ASSERT_TRUE(secrets::set_deepgram_key("  \t0123abcDEF\r\n").ok());
    EXPECT_TRUE(secrets::has_deepgram_key());
    EXPECT_EQ(loaded(), "0123abcDEF");

    // The file is read raw here, past the loader: the key must not stand in it as text, and the
    // prefix marks the protected form.
    const std::string stored = slurp(key_file());
    EXPECT_TRUE(stored.starts_with("KVRP1:")) << stored;
    EXPECT_EQ(stored.find("0123abcDEF"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(key_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(fs::exists(master_key_file()));
    // The master key lives outside the data folder, so a copy of that folder alone does not hold
    // what is needed to open the key.
    EXPECT_FALSE(master_key_file().string().starts_with(data_dir().string()));
}

TEST_F(DeepgramKeyTest, UnicodeWhiteSpaceAroundTheKeyIsTrimmed) {
    ASSERT_TRUE(secrets::set_deepgram_key("\u00A0\u3000abc123\u2003\u0085").ok());
    EXPECT_EQ(loaded(), "abc123");
}

TEST_F(DeepgramKeyTest, EmptyOrBlankRemovesTheKeyAndAnswersNull) {
    for (const char* blank : {"", "   ", "\n\u3000\t"}) {
        ASSERT_TRUE(secrets::set_deepgram_key("abc123").ok());
        ASSERT_TRUE(secrets::has_deepgram_key());
        EXPECT_TRUE(secrets::set_deepgram_key(blank).ok()) << blank;
        EXPECT_FALSE(secrets::has_deepgram_key());
        EXPECT_FALSE(fs::exists(key_file()));
        EXPECT_TRUE(secrets::set_deepgram_key(blank).ok()) << "removing nothing is fine too";
    }
}

TEST_F(DeepgramKeyTest, OnlyOneTo200AsciiLettersAndDigitsAreAccepted) {
    struct Case {
        std::string key;
        bool ok;
    };
    // Length is counted after trimming: the third key has 2 + 200 + 1 = 203 characters and passes,
    // 201 letters do not. The colon is refused, so an entered key cannot begin with the prefix of
    // the protected form and be taken for one.
    const std::vector<Case> cases = {
        {std::string(200, 'a'), true},
        {std::string(100, 'Z') + std::string(100, '9'), true},
        {"  " + std::string(200, 'b') + "\n", true},  // the limit counts after trimming
        {"x", true},
        {std::string(201, 'a'), false},
        {"abc-def", false},
        {"abc_def", false},
        {"abc def", false},
        {"abc\u00A0def", false},  // inner no-break space
        {"caf\u00E9", false},      // a letter outside ASCII
        {"\uFF41bc", false},      // a full-width letter
        {"\uFEFFabc", false},      // a byte-order mark is not trimmed
        {"abc:def", false},
        {"KVRP1:abc", false},
    };
    for (const Case& c : cases) {
        // Stored anew in each round, so that a refusal has a known earlier key to leave untouched,
        // whatever the round before has stored.
        ASSERT_TRUE(secrets::set_deepgram_key("earlierKey1").ok());
        const std::string before = slurp(key_file());
        const Status s = secrets::set_deepgram_key(c.key);
        if (c.ok) {
            EXPECT_TRUE(s.ok()) << c.key << ": " << s.error();
            EXPECT_EQ(loaded(), std::string(secrets::trim_unicode_white_space(c.key)));
        } else {
            ASSERT_FALSE(s.ok()) << c.key;
            EXPECT_EQ(s.error(), "That does not look like a Deepgram API key.");
            EXPECT_EQ(slurp(key_file()), before) << "a refused key leaves the file as it was";
            EXPECT_EQ(loaded(), "earlierKey1");
        }
    }
}

TEST_F(DeepgramKeyTest, APlainKeyFromAnEarlierVersionIsReadAndProtectedAtTheNextSave) {
    // Written straight to the file, since set_deepgram_key() would store the protected form.
    // Reading trims as well, so a line end or blank around the plain key does not matter.
    for (const char* plain : {"legacyKey42", "legacyKey42\n", " legacyKey42 \r\n"}) {
        spit(key_file(), plain);
        EXPECT_EQ(loaded(), "legacyKey42") << plain;
        EXPECT_TRUE(secrets::has_deepgram_key());
    }
    ASSERT_TRUE(secrets::set_deepgram_key("legacyKey42").ok());
    const std::string stored = slurp(key_file());
    EXPECT_TRUE(stored.starts_with("KVRP1:"));
    EXPECT_EQ(stored.find("legacyKey42"), std::string::npos);
    EXPECT_EQ(loaded(), "legacyKey42");
}

TEST_F(DeepgramKeyTest, ContentThatGivesNoKeyReadsAsNone) {
    ASSERT_TRUE(secrets::set_deepgram_key("abc123").ok());
    std::string tampered = slurp(key_file());
    // The prefix takes indexes 0 to 5, so index 10 is the fifth character of the protected value.
    // Choosing between A and B changes it whatever it was and keeps it within the base64 alphabet,
    // so the value has to fail for its content and not for its spelling.
    tampered[10] = tampered[10] == 'A' ? 'B' : 'A';
    const std::vector<std::string> contents = {
        "",
        " \n\t ",
        "\u3000\u00A0",
        "bad\xFFutf8",
        tampered,
        "KVRP1:not-base64!",
    };
    for (const std::string& c : contents) {
        spit(key_file(), c);
        EXPECT_FALSE(secrets::has_deepgram_key()) << c;
        EXPECT_FALSE(secrets::load_deepgram_key()) << c;
    }
}

TEST_F(DeepgramKeyTest, AnotherUsersProtectedValueReadsAsNoKey) {
    ASSERT_TRUE(secrets::set_deepgram_key("mySecretKey7").ok());
    ASSERT_TRUE(secrets::has_deepgram_key());
    {
        // The same file under another user's master key (another config folder).
        testing::ScopedEnv other("XDG_CONFIG_HOME", (tmp_.path() / "other-user").string());
        // A new protector, so that a master key held by an earlier one cannot open the value.
        // Under the other folder there is no master key, and reading must answer "no key" instead
        // of making one.
        secrets::ScopedProtector fresh(secrets::make_system_protector(secrets::no_keyring()));
        EXPECT_FALSE(secrets::has_deepgram_key());
        EXPECT_FALSE(fs::exists(tmp_.path() / "other-user")) << "reading makes no master key";
    }
    {
        // The master key lost.
        fs::remove(master_key_file());
        secrets::ScopedProtector fresh(secrets::make_system_protector(secrets::no_keyring()));
        EXPECT_FALSE(secrets::has_deepgram_key());
    }
}

TEST_F(DeepgramKeyTest, TheAiKeysProtectedValueDoesNotOpenHere) {
    ASSERT_TRUE(llm::set_llm_settings(false, "openai", "", "", secrets::SecretText(std::string("llmKey99"))).ok());
    // Same user and same master key, and the copied value is intact, so the refusal has to come
    // from what the value was protected for.
    fs::copy_file(data_dir() / "llm.key", key_file());
    EXPECT_FALSE(secrets::has_deepgram_key());
}

TEST_F(DeepgramKeyTest, HasKeyCreatesTheDataFolder) {
    ASSERT_FALSE(fs::exists(data_dir()));
    EXPECT_FALSE(secrets::has_deepgram_key());
    EXPECT_TRUE(fs::is_directory(data_dir()));
    EXPECT_EQ(secrets::deepgram_key_path().value(), key_file());
}

TEST_F(DeepgramKeyTest, DataFolderFailuresAreReportedWithTheirOwnText) {
    {
        testing::ScopedEnv no_data("XDG_DATA_HOME", std::nullopt);
        testing::ScopedEnv no_home("HOME", std::nullopt);
        EXPECT_EQ(secrets::set_deepgram_key("abc").error(), "unknown path");
        EXPECT_FALSE(secrets::has_deepgram_key());
    }
    {
        spit(tmp_.path() / "plain-file", "x");
        // The path is absolute and therefore accepted as a base; making a folder below a plain
        // file then fails with ENOTDIR. The expected text is asked from the system, not written
        // out.
        testing::ScopedEnv under_file("XDG_DATA_HOME", (tmp_.path() / "plain-file").string());
        const Status s = secrets::set_deepgram_key("abc");
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error(), std::error_code(ENOTDIR, std::generic_category()).message());
        EXPECT_FALSE(secrets::has_deepgram_key());
    }
}

TEST_F(DeepgramKeyTest, AnUnwritableKeyFileAnswersTheSystemsText) {
    fs::create_directories(key_file());  // a folder where the file belongs
    const Status s = secrets::set_deepgram_key("abc123");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), std::error_code(EISDIR, std::generic_category()).message());
}

TEST_F(DeepgramKeyTest, TheCommandsAnswerWithoutTheKey) {
    Answer a = call("has_deepgram_key", nlohmann::json::object());
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.value, false);

    a = call("set_deepgram_key", {{"key", " cmdKey123 "}});
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_TRUE(a.value.is_null());
    EXPECT_EQ(call("has_deepgram_key", nlohmann::json::object()).value, true);

    // The whole error text is compared, which also shows that the refused value is not repeated in
    // it.
    a = call("set_deepgram_key", {{"key", "bad-key-secret"}});
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.error, "That does not look like a Deepgram API key.");

    // A missing argument is an error that names it, unlike an empty string, which removes the key.
    // The stored key survives both failed calls.
    a = call("set_deepgram_key", nlohmann::json::object());
    ASSERT_FALSE(a.ok);
    EXPECT_NE(a.error.find("`key`"), std::string::npos) << a.error;
    EXPECT_EQ(loaded(), "cmdKey123");
}

}  // namespace
}  // namespace kelvara
