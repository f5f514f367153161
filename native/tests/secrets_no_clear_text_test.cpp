// After keys are saved (plain keys from an earlier version moved over,
// refused keys, failed calls), no file under the data folder, the master-key
// folder or the log holds either key, and no answer or event carries one.
#include <gtest/gtest.h>

#include "secrets_test_support.hpp"

namespace kelvara {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::slurp;
using testing::spit;

class NoClearTextTest : public testing::KeyStoreTest {};

TEST_F(NoClearTextTest, NoFileAnswerOrEventHoldsAKey) {
    const std::string deepgram = "dgPlainLegacyKey0123456789";
    const std::string ai = "sk-ai-plain-legacy-0123456789";
    const std::string ai_new = "sk-ai-typed-anew-9876543210";
    spit(data_dir() / "deepgram.key", deepgram + "\n");
    spit(data_dir() / "llm.json", R"({"enabled": true, "protocol": "openai", "base_url": "https://api.example.com",
                                     "model": "m", "api_key": ")" + ai + "\"}");

    std::vector<Answer> answers;
    answers.push_back(call("has_deepgram_key", json::object()));
    answers.push_back(call("llm_settings", json::object()));
    answers.push_back(call("set_deepgram_key", {{"key", " " + deepgram + " "}}));
    answers.push_back(call("set_deepgram_key", {{"key", deepgram + "-with-a-hyphen"}}));
    answers.push_back(call("set_llm_settings", {{"enabled", true}, {"protocol", "openai"},
                                                {"baseUrl", "https://api.example.com"}, {"model", "m"}}));
    answers.push_back(call("set_llm_settings", {{"enabled", true}, {"protocol", "openai"},
                                                {"baseUrl", "http://localhost:1@evil.example"}, {"model", "m"},
                                                {"apiKey", ai_new}}));
    answers.push_back(call("set_llm_settings", {{"enabled", true}, {"protocol", "Openai"},
                                                {"baseUrl", "https://api.example.com"}, {"model", "m"},
                                                {"apiKey", ai_new}}));
    answers.push_back(call("llm_settings", json::object()));
    answers.push_back(call("has_deepgram_key", json::object()));

    // The keys are there, and usable.
    EXPECT_EQ(secrets::load_deepgram_key()->reveal(), deepgram);
    EXPECT_EQ(llm::load_llm_settings().api_key.reveal(), ai);
    EXPECT_EQ(answers.back().value, true);

    for (const Answer& a : answers) {
        const std::string text = a.ok ? a.value.dump() : a.error;
        for (const std::string& k : {deepgram, ai, ai_new}) EXPECT_EQ(text.find(k), std::string::npos) << text;
    }
    EXPECT_TRUE(host_.events().empty());

    // The log was written to (the master key's file fallback is announced),
    // so the scan below looks at a real log.
    ASSERT_TRUE(fs::exists(log_file()));
    EXPECT_NE(slurp(log_file()).find("No Secret Service answered"), std::string::npos);
    const std::vector<fs::path> files = all_files();
    EXPECT_GE(files.size(), 5u);  // deepgram.key, llm.json, llm.key, master.key, the log
    for (const fs::path& f : files) {
        const std::string content = slurp(f);
        for (const std::string& k : {deepgram, ai, ai_new}) {
            EXPECT_EQ(content.find(k), std::string::npos) << k << " found in " << f;
        }
    }
}

}  // namespace
}  // namespace kelvara
