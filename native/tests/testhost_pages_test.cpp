// The test host's page transport: how frames map to the bridge's own calls
// and scripts, and the fake backend's hook that hands it the scripts.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "host/bridge.hpp"
#include "host/fake/fake_backend.hpp"
#include "host/secret.hpp"
#include "testhost/page_server.hpp"

namespace kelvara::testhost {
namespace {

// The secret is put in front of the page's own text, which is otherwise not rewritten; text that
// is not an acceptable call gives nullopt.
TEST(TesthostPages, CallTextPutsTheBridgeSecretFirstAndKeepsThePagesText) {
    struct Case {
        const char* body;
        std::optional<std::string> want;
    };
    // Besides calls with a token of their own, in either position, an array, an object without a
    // command, cut-off JSON and empty text are refused.
    const std::vector<Case> cases = {
        {R"({"cmd":"lookup","args":{"input":"John 3:16"}})",
         R"({"token":"s3cret","cmd":"lookup","args":{"input":"John 3:16"}})"},
        // Key order and a repeated key inside the arguments travel as written.
        {R"( {"cmd":"x","args":{"b":1,"a":2,"b":3}})", R"({"token":"s3cret","cmd":"x","args":{"b":1,"a":2,"b":3}})"},
        // A page cannot bring a secret of its own.
        {R"({"token":"guess","cmd":"x"})", std::nullopt},
        {R"({"cmd":"x","token":"guess"})", std::nullopt},
        {R"([1,2])", std::nullopt},
        {R"({})", std::nullopt},
        {R"({"cmd":"x")", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(page_call_text(c.body, "s3cret"), c.want) << c.body;
}

// Feeds the output of page_call_text to the real parser, so the two cannot drift apart on where
// the token goes.
TEST(TesthostPages, CallTextIsReadByTheBridgeParser) {
    auto text = page_call_text(R"({"cmd":"plugin:event|emit","args":{"event":"e","payload":{"z":1,"a":2}}})", "tok");
    ASSERT_TRUE(text);
    auto call = host::parse_page_call(*text);
    ASSERT_TRUE(call.ok());
    EXPECT_EQ(call.value().token, "tok");
    EXPECT_EQ(call.value().cmd, "plugin:event|emit");
    // z still comes before a: the parser keeps the page's key order too.
    EXPECT_EQ(call.value().args["payload"].dump(), R"({"z":1,"a":2})");
}

TEST(TesthostPages, ScriptsBecomeFrames) {
    nlohmann::ordered_json payload;
    // A quote, a closing script tag and U+2028 are what a script must escape; the frame has to
    // give back the plain text.
    payload["text"] = "a \"quoted\" </script> line\u2028";
    payload["n"] = 3;
    const std::string delivery = host::delivery_script(7, "slide", 12, payload);
    auto frame = nlohmann::ordered_json::parse(frame_for_script(delivery));
    EXPECT_EQ(frame["callback"], 7);
    EXPECT_EQ(frame["data"]["event"], "slide");
    EXPECT_EQ(frame["data"]["id"], 12);
    EXPECT_EQ(frame["data"]["payload"], payload);

    // None of these is a readable delivery: the second has a name where the callback number
    // belongs, the third has broken arguments. Each travels whole as a script for the page to run.
    for (std::string other : {"location.reload()", "window.__KVR_IPC__&&window.__KVR_IPC__.runCallback(x,{})",
                              "window.__KVR_IPC__&&window.__KVR_IPC__.runCallback(1,{)"}) {
        auto f = nlohmann::json::parse(frame_for_script(other));
        EXPECT_EQ(f, nlohmann::json({{"script", other}})) << other;
    }
}

// The split is at the first colon, so the colons inside the JSON stay in the second part. The
// number must be there, be all digits and not be too long: sixteen digits are refused.
TEST(TesthostPages, PageFramesCarryACallNumber) {
    auto ok = split_page_frame(R"(42:{"cmd":"a:b"})");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->first, "42");
    EXPECT_EQ(ok->second, R"({"cmd":"a:b"})");
    for (const char* bad : {"", ":{}", "x1:{}", "{\"cmd\":1}", "1234567890123456:{}"}) {
        EXPECT_FALSE(split_page_frame(bad)) << bad;
    }
}

// Asking for 32 gives 64 characters. The near misses are one character more, one less and none, so
// a comparison that stopped at the shorter text would show.
TEST(TesthostPages, SecretsAreLongAndCompareWhole) {
    auto a = host::random_secret(32);
    auto b = host::random_secret(32);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(a.value().size(), 64u);
    EXPECT_NE(a.value(), b.value());
    EXPECT_TRUE(host::same_secret(a.value(), a.value()));
    EXPECT_FALSE(host::same_secret(a.value() + "0", a.value()));
    EXPECT_FALSE(host::same_secret(a.value().substr(0, 63), a.value()));
    EXPECT_FALSE(host::same_secret("", a.value()));
}

TEST(TesthostPages, FakeBackendHandsEveryScriptToItsHook) {
    host::fake::FakeBackend backend;
    std::vector<std::pair<std::string, std::string>> seen;
    // Set before the first eval, since the hook sees scripts only as they are evaluated.
    backend.on_eval = [&](const std::string& label, const std::string& script) { seen.emplace_back(label, script); };
    host::WindowDef def;
    def.label = "output";
    def.url = "output.html";
    ASSERT_TRUE(backend.create_window(def, {}).ok());
    EXPECT_TRUE(backend.eval("output", "a()").ok());
    // An unknown label fails before the hook is reached, which is why only one script is seen
    // below.
    EXPECT_FALSE(backend.eval("nowhere", "b()").ok());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], std::make_pair(std::string("output"), std::string("a()")));
    // The window keeps its own record as well; the hook does not replace it.
    EXPECT_EQ(backend.window("output")->scripts, std::vector<std::string>{"a()"});
}

}  // namespace
}  // namespace kelvara::testhost
