// The AI settings: "llm.json", the protected key beside it and the two commands.
#include "lib/llm/llm_settings.hpp"

#include <gtest/gtest.h>

#include "secrets_test_support.hpp"

namespace kelvara::llm {
namespace {

namespace fs = std::filesystem;
using kelvara::testing::slurp;
using kelvara::testing::spit;
using nlohmann::json;

// Wraps a literal in a filled optional. key("") is therefore not the same as std::nullopt: the
// first asks for the stored key to be removed, the second leaves it alone.
std::optional<secrets::SecretText> key(const char* s) { return secrets::SecretText(std::string(s)); }

// Fixture that drives the settings through save() and reads them back two ways: view() is what the
// command shows, which has only "has_key", while loaded_key() is the real key the loader finds.
class LlmSettingsTest : public kelvara::testing::KeyStoreTest {
protected:
    fs::path settings_file() const { return data_dir() / "llm.json"; }
    fs::path key_file() const { return data_dir() / "llm.key"; }

    // The parameters are ordered by how often the tests vary them, not as set_llm_settings() takes
    // them: the address comes before the protocol here. Leaving out the key passes std::nullopt,
    // so a plain save() tests what happens to a key already stored.
    Status save(bool enabled, const std::string& url, std::optional<secrets::SecretText> api_key = std::nullopt,
                const std::string& protocol = "openai", const std::string& model = "m") {
        return set_llm_settings(enabled, protocol, url, model, std::move(api_key));
    }
    // The key is copied into a string within the same expression, because the loaded settings are
    // a temporary that is gone once the function returns.
    std::string loaded_key() { return std::string(load_llm_settings().api_key.reveal()); }
    // Goes through text to turn the ordered JSON into the plain kind the tests compare with. Field
    // order is lost on the way, so tests that care about it compare dumped text instead.
    json view() {
        nlohmann::ordered_json j = llm_settings();
        return json::parse(j.dump());
    }
};

TEST_F(LlmSettingsTest, WithNoFileTheViewIsTheDefaults) {
    const Answer a = call("llm_settings", json::object());
    ASSERT_TRUE(a.ok);
    // Comparing the dumped text pins the field order and the exact set of fields, not just the
    // values.
    EXPECT_EQ(a.value.dump(),
              R"({"enabled":false,"protocol":"","base_url":"","model":"","has_key":false})");
    EXPECT_TRUE(fs::is_directory(data_dir())) << "the path operation creates the data folder";
    // Asking for the settings must not write them.
    EXPECT_FALSE(fs::exists(settings_file()));
}

// A single bad field, a repeated name (even with the same value) or extra text after the object
// makes the whole file fail; nothing is taken from the good part. Names the decoder does not know
// are ignored, and null counts as a wrong type, not as a missing field.
TEST_F(LlmSettingsTest, TheFileIsReadStrictly) {
    struct Case {
        std::string content;
        // When this is false, the two fields below play no part in the decoder check, and the view
        // is expected to show the defaults.
        bool decodes;
        bool enabled = false;
        std::string model;
    };
    const std::vector<Case> cases = {
        {R"({"enabled": true})", true, true, ""},
        {R"({"enabled": true, "other": [1, {"x": null}]})", true, true, ""},
        {"\n  {\"model\": \"llama3.2\"}  \n", true, false, "llama3.2"},
        {R"({"enabled": true, "enabled": true})", false, false, ""},
        {R"({"model": null})", false, false, ""},
        {R"({"enabled": "true"})", false, false, ""},
        {R"({"enabled": 1})", false, false, ""},
        {R"({"protocol": 5})", false, false, ""},
        {R"({"api_key": null})", false, false, ""},
        {R"([{"enabled": true}])", false, false, ""},
        {R"("enabled")", false, false, ""},
        {R"({"enabled": true} {})", false, false, ""},
        {R"({"enabled": true}x)", false, false, ""},
        {"{\"model\": \"bad\xFF\"}", false, false, ""},
        {"\xEF\xBB\xBF{\"enabled\": true}", false, false, ""},
        {"", false, false, ""},
        {"   ", false, false, ""},
    };
    for (const Case& c : cases) {
        auto d = decode_llm_settings(c.content);
        EXPECT_EQ(d.has_value(), c.decodes) << c.content;
        if (d) {
            EXPECT_EQ(d->enabled, c.enabled) << c.content;
            EXPECT_EQ(d->model, c.model) << c.content;
            // No row that decodes names a protocol, so a missing field has to come out empty.
            EXPECT_EQ(d->protocol, "");
        }
        // Through the file: a file that does not decode gives the defaults.
        spit(settings_file(), c.content);
        const json v = view();
        EXPECT_EQ(v["enabled"], c.decodes && c.enabled) << c.content;
        EXPECT_EQ(v["model"], c.decodes ? c.model : "") << c.content;
    }
}

// Pins the file to the byte: two-space indent, fixed field order and no newline at the end. The
// "api_key" field is written, but empty, since the key itself goes to "llm.key".
TEST_F(LlmSettingsTest, TheFileIsWrittenByteExactWithTheKeyEmpty) {
    ASSERT_TRUE(save(true, "http://localhost:11434/v1", key("sk-abc"), "openai", "llama3.2").ok());
    EXPECT_EQ(slurp(settings_file()),
              "{\n"
              "  \"enabled\": true,\n"
              "  \"protocol\": \"openai\",\n"
              "  \"base_url\": \"http://localhost:11434/v1\",\n"
              "  \"model\": \"llama3.2\",\n"
              "  \"api_key\": \"\"\n"
              "}");
    // The settings file was just shown to hold an empty key, so this value has to come from the
    // key file.
    EXPECT_EQ(loaded_key(), "sk-abc");
    EXPECT_TRUE(slurp(key_file()).starts_with("KVRP1:"));

    // Encodes a value that does carry a key, to show that the encoder itself leaves it out and
    // does not rely on the caller to clear it. The accented letter stays as UTF-8, while the
    // quotes are escaped.
    Saved s;
    s.model = "caf\u00E9 \"q\"";
    s.api_key = secrets::SecretText(std::string("never-written"));
    EXPECT_EQ(encode_llm_settings(s),
              "{\n  \"enabled\": false,\n  \"protocol\": \"\",\n  \"base_url\": \"\",\n"
              "  \"model\": \"caf\u00E9 \\\"q\\\"\",\n  \"api_key\": \"\"\n}");
}

TEST_F(LlmSettingsTest, TheAddressRuleWhenEnabled) {
    struct Case {
        std::string url;
        bool ok;
    };
    // The row with a NUL byte is joined from pieces because a std::string made from a plain
    // literal would stop at that byte, and the rest of the address would not be tested.
    const std::vector<Case> cases = {
        {"http://localhost:11434/v1", true},
        {"http://LOCALHOST:1234/v1", true},
        {"http://127.0.0.1:8080", true},
        {"http://[::1]:8080", true},
        {"http://localhost", true},
        {"https://api.example.com/v1", true},
        {"https://x", true},
        {"https://[2001:db8::1]:8443/v1", true},
        {"http://127.0.0.2", false},
        {"http://0.0.0.0:11434", false},
        {"http://0.0.0.0", false},
        {"http://[0:0:0:0:0:0:0:1]", false},
        {"http://127.1", false},
        {"http://0x7f.0.0.1", false},
        {"http://192.168.1.20:11434", false},
        {"http://localhost.:11434", false},
        {"http://localhost.example.com", false},
        {"http://user@localhost", false},
        {"http://localhost:1@other.host", false},
        {"http://localhost:1@127.0.0.2:8080/v1", false},
        {"http://@localhost", false},
        {"http://:@localhost", false},
        {"http://localhost\\@other.host", false},
        {"http://[::1%25eth0]:8080", false},
        {"http://localhost:notaport", false},
        {"https://user:pw@api.example.com", false},
        {"https://@api.example.com", false},
        {"https://api.example.com/a b", false},
        {std::string("https://api.example.com") + '\0' + "@x", false},
        {"HTTPS://api.example.com", false},
        {"HTTP://localhost:11434", false},
        {"Https://api.example.com", false},
        {"https://", false},
        {"https:", false},
        {"http://", false},
        {"", false},
        {"ftp://localhost", false},
        {"localhost:11434", false},
    };
    for (const Case& c : cases) {
        // Each address is tried on the bare rule and again through a save, so the two cannot drift
        // apart.
        EXPECT_EQ(address_allowed(c.url), c.ok) << c.url;
        const Status s = save(true, c.url);
        EXPECT_EQ(s.ok(), c.ok) << c.url;
        if (!c.ok) {
            EXPECT_EQ(s.error(), "The address must start with https:// (or http://localhost for a server on this computer).");
        }
    }
}

TEST_F(LlmSettingsTest, TheAddressIsTrimmedAndLosesEveryTrailingSlash) {
    ASSERT_TRUE(save(true, " \u3000https://api.example.com/v1/// \n").ok());
    EXPECT_EQ(view()["base_url"], "https://api.example.com/v1");
    // "https://" with spaces is cut to "https:" and refused.
    EXPECT_FALSE(save(true, "  https://  ").ok());
}

// The address rule applies when the feature is switched on. While it is off, even an empty address
// or one with a user name is stored as given.
TEST_F(LlmSettingsTest, WhenDisabledAnyAddressIsSaved) {
    for (const std::string url : {"", "ftp://files.example.com", "http://192.168.1.2", "http://u:p@host"}) {
        ASSERT_TRUE(save(false, url).ok()) << url;
        EXPECT_EQ(view()["base_url"], url);
        EXPECT_EQ(view()["enabled"], false);
    }
}

// The protocol must match exactly: other capitals, a trailing space or an empty value are refused,
// and unlike the address it is checked even when the settings are disabled.
TEST_F(LlmSettingsTest, TheProtocolIsCheckedFirstAndExactly) {
    for (const std::string p : {"OpenAI", "openai ", "", "Anthropic", "gemini"}) {
        // Disabled with an empty address is otherwise a valid save, so the protocol is the one
        // thing left to refuse.
        const Status s = save(false, "", std::nullopt, p);
        ASSERT_FALSE(s.ok()) << p;
        EXPECT_EQ(s.error(), "Choose OpenAI-compatible or Anthropic-compatible.");
        // Before the address rule too.
        EXPECT_EQ(save(true, "ftp://x", std::nullopt, p).error(), s.error());
    }
    // This has to come before the save below, which does create the file.
    EXPECT_FALSE(fs::exists(settings_file())) << "nothing written";
    ASSERT_TRUE(save(true, "https://api.example.com", std::nullopt, "anthropic").ok());
    EXPECT_EQ(view()["protocol"], "anthropic");
}

// A stored key follows the authority, meaning user part, host and port compared without regard to
// ASCII case. Changing the scheme, path, query or fragment keeps it. Going from "api.example.com"
// to "api.example.com:8443" drops it, as does clearing the address.
TEST_F(LlmSettingsTest, TheKeyStaysWithItsAuthority) {
    struct Case {
        std::string from;
        std::string to;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"https://api.example.com/v1", "http://api.example.com/v1", true},     // scheme only
        {"https://api.example.com/v1", "https://api.example.com/v2/x", true},  // path only
        {"https://api.example.com/v1", "https://API.Example.COM/v1", true},    // host case
        {"https://api.example.com/v1", "https://api.example.com?x#y", true},
        {"https://api.example.com/v1", "https://other.example.com/v1", false},
        {"https://api.example.com/v1", "https://api.example.com:8443/v1", false},
        {"https://api.example.com/v1", "https://me@api.example.com/v1", false},
        {"https://api.example.com/v1", "", false},
        {"http://localhost:11434/v1", "http://localhost:11435/v1", false},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(save(false, c.from, key("theKey")).ok());
        // Without this check, a row that expects the key to be dropped would also pass if the key
        // had not been stored in the first place.
        ASSERT_EQ(view()["has_key"], true);
        ASSERT_TRUE(save(false, c.to).ok()) << c.to;  // the rule runs also when disabled
        EXPECT_EQ(view()["has_key"], c.kept) << c.from << " -> " << c.to;
        // Dropping the key means its file is gone, not just that the view stops reporting it.
        EXPECT_EQ(fs::exists(key_file()), c.kept) << c.to;
        // A new key given in the same call is kept whatever the address.
        ASSERT_TRUE(save(false, c.from, key("theKey")).ok());
        ASSERT_TRUE(save(false, c.to, key("newKey")).ok());
        EXPECT_EQ(loaded_key(), "newKey") << c.to;
        // An empty key clears the store, so the next row starts without one.
        ASSERT_TRUE(save(false, c.from, key("")).ok());
    }
}

// The key argument has three meanings: text replaces the stored key after trimming, null keeps it,
// and text that is empty after trimming removes it.
TEST_F(LlmSettingsTest, TheKeyArgument) {
    ASSERT_TRUE(save(true, "https://api.example.com", key("  sk-one \n")).ok());
    EXPECT_EQ(loaded_key(), "sk-one");
    ASSERT_TRUE(save(true, "https://api.example.com", std::nullopt).ok());
    EXPECT_EQ(loaded_key(), "sk-one") << "null keeps the key";
    ASSERT_TRUE(save(true, "https://api.example.com", key("sk-two")).ok());
    EXPECT_EQ(loaded_key(), "sk-two");
    // U+00A0, the no-break space, is trimmed like ordinary spaces, so nothing is left of this key.
    ASSERT_TRUE(save(true, "https://api.example.com", key(" \u00A0 ")).ok());
    EXPECT_EQ(view()["has_key"], false) << "spaces remove the key";
    EXPECT_FALSE(fs::exists(key_file()));
    // Removing a key that is already gone is not an error.
    ASSERT_TRUE(save(true, "https://api.example.com", key("")).ok());
    EXPECT_EQ(view()["has_key"], false);
}

// The same trimming as for the address, with a tab in front and U+3000 behind.
TEST_F(LlmSettingsTest, TheModelIsTrimmed) {
    ASSERT_TRUE(save(false, "", std::nullopt, "openai", "\t llama3.2\u3000").ok());
    EXPECT_EQ(view()["model"], "llama3.2");
}

// A key written in plain text inside "llm.json" is still read. The next save moves it to the key
// file and blanks the field, although that save passes no key itself. The address keeps its
// authority here, so the key may stay.
TEST_F(LlmSettingsTest, APlainKeyInTheFileIsReadAndProtectedAtTheNextSave) {
    spit(settings_file(), R"({"enabled": true, "protocol": "openai", "base_url": "https://api.example.com",
                            "model": "m", "api_key": "sk-legacy-plain"})");
    EXPECT_EQ(view()["has_key"], true);
    EXPECT_EQ(loaded_key(), "sk-legacy-plain");

    ASSERT_TRUE(save(true, "https://api.example.com").ok());
    EXPECT_EQ(slurp(settings_file()).find("sk-legacy-plain"), std::string::npos);
    EXPECT_NE(slurp(settings_file()).find("\"api_key\": \"\""), std::string::npos);
    EXPECT_EQ(loaded_key(), "sk-legacy-plain") << "the key stays usable";
    EXPECT_TRUE(slurp(key_file()).starts_with("KVRP1:"));
}

// Both places hold a key for the same address, and the one in "llm.json" is used.
TEST_F(LlmSettingsTest, APlainKeyInTheFileWinsOverTheProtectedOne) {
    ASSERT_TRUE(save(false, "https://api.example.com", key("protectedKey")).ok());
    spit(settings_file(), R"({"base_url": "https://api.example.com", "api_key": "handEdited"})");
    EXPECT_EQ(loaded_key(), "handEdited");
}

TEST_F(LlmSettingsTest, AProtectedKeyWithoutSettingsOrThatCannotOpenIsNoKey) {
    ASSERT_TRUE(save(false, "https://api.example.com", key("sk-x")).ok());
    // The key file is still there, but without settings there is no address it belongs to, and the
    // loader reports no key.
    fs::remove(settings_file());
    EXPECT_EQ(view()["has_key"], false) << "no file: the defaults";

    ASSERT_TRUE(save(false, "https://api.example.com", key("sk-x")).ok());
    // Stands in for another user: the protector made under this new config folder cannot open the
    // key file written before. The variable is changed first so that the new protector is made
    // under the new folder.
    testing::ScopedEnv other("XDG_CONFIG_HOME", (tmp_.path() / "other-user").string());
    secrets::ScopedProtector fresh(secrets::make_system_protector(secrets::no_keyring()));
    EXPECT_EQ(view()["has_key"], false);
    // A key that cannot be opened costs just the key; the other settings still load.
    EXPECT_EQ(view()["base_url"], "https://api.example.com");
}

// The settings file is written first, and a failure there stops the save before the key is
// touched.
TEST_F(LlmSettingsTest, TheSettingsAreWrittenBeforeTheKey) {
    ASSERT_TRUE(save(true, "https://api.example.com/v1", key("oldKey")).ok());
    // A folder where "llm.json" belongs: the write fails, and the new key is
    // not stored either.
    fs::remove(settings_file());
    fs::create_directory(settings_file());
    const Status s = save(true, "https://api.example.com/v1", key("newKey"));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), std::error_code(EISDIR, std::generic_category()).message());
    fs::remove(settings_file());
    // Puts a readable file back with the same authority. With the folder still there nothing would
    // load, and the check below would pass whatever the key file held.
    spit(settings_file(), R"({"base_url": "https://api.example.com/v1"})");
    EXPECT_NE(loaded_key(), "newKey");
}

// The reverse failure: by the time the key cannot be written, the new address is already on disk
// and stays there, although the save reports an error. Both addresses share an authority, so just
// the path shows which one was saved.
TEST_F(LlmSettingsTest, AFailedKeyWriteComesAfterTheSettings) {
    ASSERT_TRUE(save(true, "https://api.example.com/v1", key("oldKey")).ok());
    fs::remove(key_file());
    fs::create_directory(key_file());  // the key cannot be written
    const Status s = save(true, "https://api.example.com/v2", key("newKey"));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), std::error_code(EISDIR, std::generic_category()).message());
    EXPECT_EQ(view()["base_url"], "https://api.example.com/v2");
    EXPECT_EQ(view()["has_key"], false);
}

// When the authority changes and no new key is given, the old key is removed before the address is
// written. In the other order, a failed removal would leave the old key paired with a host it was
// not meant for.
TEST_F(LlmSettingsTest, AKeyOfTheFormerAuthorityIsGoneBeforeTheNewAddressIsWritten) {
    ASSERT_TRUE(save(true, "https://old.example.com", key("oldKey")).ok());
    // The old key cannot be removed (a folder in its place): nothing changes.
    fs::remove(key_file());
    fs::create_directory(key_file());
    const Status s = save(true, "https://new.example.com", std::nullopt);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(view()["base_url"], "https://old.example.com");
}

// Protecting the key comes before any write, so a failure there leaves the settings file as it
// was, byte for byte.
TEST_F(LlmSettingsTest, AStoreThatCannotProtectTheKeyChangesNothing) {
    ASSERT_TRUE(save(false, "https://a.example.com").ok());
    const std::string before = slurp(settings_file());
    // A plain file used as the config folder: nothing can be created beneath it, so the protector
    // has nowhere to keep its own data.
    spit(tmp_.path() / "not-a-folder", "x");
    testing::ScopedEnv bad("XDG_CONFIG_HOME", (tmp_.path() / "not-a-folder").string());
    secrets::ScopedProtector fresh(secrets::make_system_protector(secrets::no_keyring()));
    const Status s = save(true, "https://b.example.com", key("sk-secret-9"));
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(s.error().starts_with("The key could not be protected: ")) << s.error();
    // The error text is shown to the user and must not carry the key.
    EXPECT_EQ(s.error().find("sk-secret-9"), std::string::npos);
    EXPECT_EQ(slurp(settings_file()), before);
}

TEST_F(LlmSettingsTest, AddressAuthority) {
    struct Case {
        std::string url;
        std::string authority;
    };
    const std::vector<Case> cases = {
        {"https://User:PW@API.Example.com:8443/v1?q#f", "user:pw@api.example.com:8443"},
        {"http://[::1]:8080/x", "[::1]:8080"},
        {"https://h?x", "h"},
        {"https://h#x", "h"},
        {"a://b://c/d", "b"},
        {"https://\u00C9X.com/", "\u00C9x.com"},  // only ASCII letters are lowered
        {"no scheme", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(address_authority(c.url), c.authority) << c.url;
}

// Runs the same rules through the command layer. Arguments are named in camel case ("baseUrl",
// "apiKey"), while the answer uses "base_url" and "has_key".
TEST_F(LlmSettingsTest, TheCommandRows) {
    Answer a = call("set_llm_settings", {{"enabled", true},
                                         {"protocol", "openai"},
                                         {"baseUrl", "http://localhost:11434/v1/"},
                                         {"model", " llama3.2 "},
                                         {"apiKey", "sk-row"}});
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_TRUE(a.value.is_null());
    a = call("llm_settings", json::object());
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.value.dump(),
              R"({"enabled":true,"protocol":"openai","base_url":"http://localhost:11434/v1","model":"llama3.2","has_key":true})");

    // A JSON null for "apiKey" arrives as "keep the key", the same as std::nullopt in the tests
    // above.
    a = call("set_llm_settings", {{"enabled", true}, {"protocol", "openai"}, {"baseUrl", "http://localhost:11434/v1"},
                                  {"model", "m"}, {"apiKey", nullptr}});
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(loaded_key(), "sk-row");

    // Leaving out a required argument fails the call, and the error names both the argument and
    // the command.
    a = call("set_llm_settings", {{"protocol", "openai"}, {"baseUrl", ""}, {"model", ""}});
    ASSERT_FALSE(a.ok);
    EXPECT_NE(a.error.find("`enabled`"), std::string::npos) << a.error;
    EXPECT_NE(a.error.find("set_llm_settings"), std::string::npos) << a.error;
}

}  // namespace
}  // namespace kelvara::llm
