/*
 * Calls the Scripture commands by name through a dispatcher, with arguments written as JSON text,
 * and checks the JSON value or error text that comes back. Each test has its own fixture, with the
 * data folder inside a temporary folder and the commands registered in a fresh table. Calls run
 * inline, so the answer is there when the call returns and a test can use what an earlier call
 * changed. The live commands also need a LiveLookup state managed in the host first; it carries
 * context from one call to the next.
 */
#include "lib/scripture_commands.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <tolvi/live.hpp>

#include "lib/data_dir.hpp"
#include "lib/dispatcher.hpp"
#include "shell_temp_dir.hpp"
#include "shell_test_host.hpp"

namespace kelvara {
namespace {

using nlohmann::json;

class ScriptureCommandsTest : public ::testing::Test {
protected:
    ScriptureCommandsTest()
        : xdg_("XDG_DATA_HOME", tmp_.path().string()),
          runtime_(TaskRuntime::Options{1, 2, std::chrono::milliseconds(50)}),
          dispatcher_(table_, runtime_) {
        register_scripture_commands(table_);
    }
    // Malformed JSON in args throws here, so a slip in a test's text never reaches the command.
    Answer call(const std::string& name, const char* args) {
        return dispatcher_.run_inline(AppHandle{host_, host_.states}, name, CallArgs(json::parse(args)));
    }

    // Declaration order matters: xdg_ is built from the path of tmp_, and dispatcher_ from table_
    // and runtime_.
    testing::TempDir tmp_;
    testing::ScopedEnv xdg_;
    testing::TestHost host_;
    CommandTable table_;
    TaskRuntime runtime_;
    Dispatcher dispatcher_;
};

TEST_F(ScriptureCommandsTest, LookupAnswersHitsWithTheirFieldsInOrder) {
    const Answer a = call("lookup", R"({"input":"John 3:16"})");
    ASSERT_TRUE(a.ok) << a.error;
    ASSERT_EQ(a.value.size(), 1u);
    const auto& hit = a.value[0];
    std::vector<std::string> keys;
    for (auto it = hit.begin(); it != hit.end(); ++it) keys.push_back(it.key());
    // This order is not alphabetical, so the answer has to keep its fields as inserted; a JSON
    // object that sorts its keys would put reference before text.
    EXPECT_EQ(keys, (std::vector<std::string>{"label", "text", "reference", "translation"}));
    EXPECT_EQ(hit["label"], "John 3:16");
    // Books count from 0 and chapters and verses from 1, so John, the 43rd book, is 42. Comparing
    // the dumped text also pins that end_verse is present as null for a single verse.
    EXPECT_EQ(hit["reference"].dump(), R"({"book":42,"chapter":3,"verse":16,"end_verse":null})");
    EXPECT_EQ(hit["translation"], "King James Version");
    EXPECT_FALSE(hit.contains("position"));
}

TEST_F(ScriptureCommandsTest, VerseAtAnswersNullForAVerseThatDoesNotExist) {
    const Answer a = call("verse_at", R"({"book":42,"chapter":3,"verse":999})");
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_TRUE(a.value.is_null());
    const Answer b = call("verse_at", R"({"book":0,"chapter":1,"verse":1,"translation":""})");
    ASSERT_TRUE(b.ok) << b.error;
    EXPECT_EQ(b.value["label"], "Genesis 1:1");
}

TEST_F(ScriptureCommandsTest, StructureRangeAndTranslationList) {
    const Answer s = call("bible_structure", "{}");
    ASSERT_TRUE(s.ok);
    ASSERT_EQ(s.value.size(), 66u);
    EXPECT_EQ(s.value[0]["name"], "Genesis");
    // Both ends are included: 16 to 17 gives two verses.
    const Answer r = call("verse_range", R"({"book":42,"chapter":3,"from":16,"to":17})");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.value.size(), 2u);
    const Answer t = call("list_translations", "{}");
    ASSERT_TRUE(t.ok);
    ASSERT_GE(t.value.size(), 7u);
    EXPECT_EQ(t.value[0]["id"], "kjv");
    EXPECT_EQ(t.value[0]["bundled"], true);
}

TEST_F(ScriptureCommandsTest, EditsOfBuiltInTranslationsAreRefused) {
    const Answer u = call("update_translation_info",
                          R"({"id":"kjv","name":"n","abbrev":"a","edition":"e","copyright":"c"})");
    EXPECT_FALSE(u.ok);
    EXPECT_EQ(u.error, "The bundled translations cannot be edited.");
    const Answer r = call("remove_translation", R"({"id":"kjv"})");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "The bundled translations cannot be removed.");
    // An imported translation's id becomes its file name, so one holding a path is refused for its
    // form, with a different error.
    const Answer bad = call("remove_translation", R"({"id":"../x"})");
    EXPECT_EQ(bad.error, "bad translation id");
}

TEST_F(ScriptureCommandsTest, LiveLookupCarriesAReferenceAcrossFragments) {
    double now = 1000;
    // The clock reads now by reference, so the test moves time by changing the variable.
    ASSERT_TRUE(host_.states.manage(std::make_shared<tolvi::SharedLiveLookup>([&] { return now; }), "LiveLookup").ok());
    // Nothing is found yet, but the committed words are kept: "john chapter" here and "three verse
    // sixteen" next make John 3:16.
    const Answer first = call("lookup_live", R"({"input":"please turn with me to john chapter","commit":true})");
    ASSERT_TRUE(first.ok) << first.error;
    EXPECT_TRUE(first.value.empty());
    now += 5;
    const Answer second = call("lookup_live", R"({"input":"three verse sixteen","commit":true,"translation":null})");
    ASSERT_TRUE(second.ok) << second.error;
    ASSERT_EQ(second.value.size(), 1u);
    EXPECT_EQ(second.value[0]["label"], "John 3:16");

    // The context the page sets is what a bare "verse N" refers to; a reset forgets it.
    ASSERT_TRUE(call("set_live_context", R"({"book":44,"chapter":8})").ok);
    const Answer verse = call("lookup_live", R"({"input":"verse twenty eight","commit":false})");
    ASSERT_EQ(verse.value.size(), 1u);
    EXPECT_EQ(verse.value[0]["label"], "Romans 8:28");
    ASSERT_TRUE(call("reset_live", "{}").ok);
    EXPECT_TRUE(call("lookup_live", R"({"input":"verse twenty eight","commit":false})").value.empty());

    // Only commit is missing: translation may be null, as above, or left out.
    const Answer missing = call("lookup_live", R"({"input":"john 3 16"})");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.error, "invalid args `commit` for command `lookup_live`: command lookup_live missing required key commit");
}

TEST_F(ScriptureCommandsTest, LiveCommandsWithoutTheirStateAnswerAnErrorAndRunNothing) {
    const Answer a = call("reset_live", "{}");
    EXPECT_FALSE(a.ok);
    EXPECT_NE(a.error.find("LiveLookup"), std::string::npos) << a.error;
}

TEST_F(ScriptureCommandsTest, ImportWritesTheTranslationFileAndListsIt) {
    // In a raw string the backslashes stay, so they are JSON escapes for the quotes inside the
    // XML. The name is the file name without its extension, and the id is that name in lower case
    // without the space.
    const char* osis =
        R"({"content":"<osis><osisText><div><verse osisID=\"Gen.1.1\">In the beginning.</verse></div></osisText></osis>",)"
        R"("filename":"My Bible.xml"})";
    const Answer a = call("import_translation", osis);
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value.dump(), R"({"id":"mybible","name":"My Bible"})");
    const auto file = tmp_.path() / "com.kelvara.desktop" / "translations" / "mybible.json";
    EXPECT_TRUE(std::filesystem::exists(file));
    const Answer hit = call("verse_at", R"({"book":0,"chapter":1,"verse":1,"translation":"mybible"})");
    EXPECT_EQ(hit.value["text"], "In the beginning.");

    ASSERT_TRUE(call("remove_translation", R"({"id":"mybible"})").ok);
    EXPECT_FALSE(std::filesystem::exists(file));

    const Answer bad = call("import_translation", R"({"content":"not a bible"})");
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.error.rfind("Could not read this Bible file.", 0), 0u) << bad.error;
}

}  // namespace
}  // namespace kelvara
