// Chat requests to the AI service: the request as it goes over the wire, the
// reading of each kind of answer, the retry, the limits, the settings gates
// and the key kept out of every error text.
#include "lib/llm/llm_complete.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "llm_fake_service.hpp"
#include "models_test_server.hpp"
#include "secrets_test_support.hpp"

namespace kelvara::llm {
namespace {

namespace fs = std::filesystem;
using kelvara::testing::answer;
using kelvara::testing::FakeAiService;
using kelvara::testing::FakeConn;
using kelvara::testing::FakeRequest;
using nlohmann::json;

// The key is 25 plain ASCII characters long. The redaction cases further down rely on that length,
// and on the word SECRET in its middle, which betrays a key that was only partly removed.
constexpr const char* kKey = "sk-test-SECRET-0123456789";

// Settings handed straight to the request functions, with no file or key store in between. An
// empty `key` means no key: the cases that pass one expect no key header on the wire.
Saved settings(const std::string& base_url, const std::string& protocol = "openai", const std::string& key = kKey) {
    Saved s;
    s.enabled = true;
    s.protocol = protocol;
    s.base_url = base_url;
    s.model = "m1";
    s.api_key = secrets::SecretText(key);
    return s;
}

// Short limits, so the whole suite stays quick; one test keeps the real pause.
ChatLimits quick() {
    ChatLimits l;
    l.connect = std::chrono::milliseconds(1000);
    // A service that hangs costs a test at most about this long per attempt. A test that needs
    // another limit changes that one field in its own copy, as the large reply and the timeout do.
    l.total = std::chrono::milliseconds(1500);
    l.retry_pause = std::chrono::milliseconds(20);
    return l;
}

// "Expect" among them: a large body goes without a 100-continue pause.
const std::vector<std::string> kOurHeaders = {"Content-Type", "Authorization", "x-api-key", "anthropic-version",
                                              "Expect"};

// The fixture joins the base class's data directory and command table to a fake service. Tests
// that call the request functions directly need only the service; those that go through `call`
// also use the saved settings.
class LlmCompleteTest : public kelvara::testing::KeyStoreTest {
protected:
    // The fake listens on the loopback address, so a proxy named in the developer's environment
    // must not get between. Both spellings are set because HTTP clients differ in which one they
    // read.
    LlmCompleteTest()
        : no_proxy_("no_proxy", "127.0.0.1,localhost,::1"),
          no_proxy_upper_("NO_PROXY", "127.0.0.1,localhost,::1") {
        // The later tests run `llm_complete` by name through `call`, so the command has to be
        // registered before a test body starts.
        register_llm_complete_commands(table_);
    }
    kelvara::testing::ScopedEnv no_proxy_;
    kelvara::testing::ScopedEnv no_proxy_upper_;
    // One service for tests that need a single script. Its request count and its place in the
    // script only grow, so tests that loop over cases build a new service for each case instead.
    FakeAiService svc_;
};

// Each case sends one request and compares what arrived on the socket: the request line, the
// headers that matter and the whole body. The provider is recognised from the address, so a host
// name placed in the path is enough to select its form while the request still goes to the
// loopback fake.
TEST_F(LlmCompleteTest, TheRequestGoesOutByteForByte) {
    const std::string openai_ok = R"({"choices":[{"message":{"content":"ok"}}]})";
    const std::string anthropic_ok = R"({"content":[{"type":"text","text":"ok"}]})";
    struct Case {
        std::string name;
        std::string protocol;
        std::string path;  // after the fake's address
        bool json_mode;
        std::string key;
        std::string request_line;
        std::vector<std::string> headers;
        std::string body;
    };
    const std::string bearer = std::string("Authorization: Bearer ") + kKey;
    // The JSON library keeps object keys in alphabetical order, which is why `content` comes
    // before `role` here and `max_tokens` before `messages` in the bodies. The raw string keeps
    // the escape for é as six characters until the loop replaces it.
    const std::string msgs =
        R"("messages":[{"content":"S \"q\"","role":"system"},{"content":"U\u00e9","role":"user"}])";
    // For the OpenAI protocol, the path gets `/chat/completions` appended. For Anthropic, an
    // address ending in nothing, `/v1` or `/v1/v1` must give the same `/v1/messages`, and the
    // system text moves out of the messages into its own field.
    const std::vector<Case> cases = {
        {"a local server on another port: no response_format", "openai", "/v1", true, kKey,
         "POST /v1/chat/completions HTTP/1.1", {"Content-Type: application/json", bearer},
         R"({"max_tokens":4000,)" + msgs + R"(,"model":"m1"})"},
        {"no key: no Authorization", "openai", "/v1", false, "", "POST /v1/chat/completions HTTP/1.1",
         {"Content-Type: application/json"}, R"({"max_tokens":4000,)" + msgs + R"(,"model":"m1"})"},
        {"the OpenAI host", "openai", "/api.openai.com/v1", true, kKey,
         "POST /api.openai.com/v1/chat/completions HTTP/1.1", {"Content-Type: application/json", bearer},
         R"({"max_completion_tokens":4000,)" + msgs + R"(,"model":"m1","response_format":{"type":"json_object"}})"},
        {"GLM without json still reasons low", "openai", "/open.bigmodel.cn/api/paas/v4", false, kKey,
         "POST /open.bigmodel.cn/api/paas/v4/chat/completions HTTP/1.1",
         {"Content-Type: application/json", bearer},
         R"({"max_tokens":4000,)" + msgs + R"(,"model":"m1","reasoning_effort":"low"})"},
        {"GLM domain with json", "openai", "/api.z.ai/api/paas/v4", true, kKey,
         "POST /api.z.ai/api/paas/v4/chat/completions HTTP/1.1", {"Content-Type: application/json", bearer},
         R"({"max_tokens":4000,)" + msgs +
             R"(,"model":"m1","reasoning_effort":"low","response_format":{"type":"json_object"}})"},
        {"Ollama's port", "openai", "/x:11434/v1", true, "", "POST /x:11434/v1/chat/completions HTTP/1.1",
         {"Content-Type: application/json"},
         R"({"max_tokens":4000,)" + msgs + R"(,"model":"m1","response_format":{"type":"json_object"}})"},
        {"Anthropic with /v1", "anthropic", "/v1", true, kKey, "POST /v1/messages HTTP/1.1",
         {"Content-Type: application/json", std::string("x-api-key: ") + kKey, "anthropic-version: 2023-06-01"},
         R"({"max_tokens":4000,"messages":[{"content":"U\u00e9","role":"user"}],"model":"m1","system":"S \"q\""})"},
        {"Anthropic with /v1/v1, no key", "anthropic", "/v1/v1", false, "", "POST /v1/messages HTTP/1.1",
         {"Content-Type: application/json", "anthropic-version: 2023-06-01"},
         R"({"max_tokens":4000,"messages":[{"content":"U\u00e9","role":"user"}],"model":"m1","system":"S \"q\""})"},
        {"Anthropic without /v1", "anthropic", "", false, "", "POST /v1/messages HTTP/1.1",
         {"Content-Type: application/json", "anthropic-version: 2023-06-01"},
         R"({"max_tokens":4000,"messages":[{"content":"U\u00e9","role":"user"}],"model":"m1","system":"S \"q\""})"},
    };
    // A new service for each case makes its count exactly one and puts this case's request at
    // index 0.
    for (const Case& c : cases) {
        FakeAiService svc;
        svc.script({answer(200, c.protocol == "anthropic" ? anthropic_ok : openai_ok)});
        // This call makes a single attempt. A retry would hide a first request that went wrong,
        // and the count below would no longer be one.
        const auto r = send_chat_request(settings(svc.base() + c.path, c.protocol, c.key),
                                         ChatInput{"S \"q\"", "U\xC3\xA9", 4000, c.json_mode}, quick());
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
        EXPECT_EQ(r.value(), "ok");
        ASSERT_EQ(svc.count(), 1U) << c.name;
        const FakeRequest req = svc.requests()[0];
        EXPECT_EQ(req.request_line, c.request_line) << c.name;
        // Only the listed names are compared, in the order they were sent, so headers such as Host
        // don't matter. A listed header that a case doesn't expect, such as `x-api-key` in an
        // OpenAI request, makes the comparison fail.
        EXPECT_EQ(req.headers_named(kOurHeaders), c.headers) << c.name;
        // The body is UTF-8 as it came, not escaped: compare the parsed text
        // and the exact bytes with the é written out.
        std::string expected = c.body;
        // Each body in the table must hold this escape once: `replace` throws if `find` comes back
        // empty-handed. Six characters become the two UTF-8 bytes of é.
        expected.replace(expected.find("\\u00e9"), 6, "\xC3\xA9");
        EXPECT_EQ(req.body, expected) << c.name;
    }
}

// Nothing is sent here; the body is built and parsed back. The values are both ends of the 32-bit
// range and one in between, so a limit that was clamped, or zero treated as absent, would show up
// in either protocol.
TEST_F(LlmCompleteTest, MaxTokensIsSentAsGiven) {
    for (std::uint32_t n : {0U, 400U, 4294967295U}) {
        const ChatRequest r = build_chat_request(settings("https://h/v1"), ChatInput{"", "", n, false});
        EXPECT_EQ(json::parse(r.body)["max_tokens"], n);
        const ChatRequest a = build_chat_request(settings("https://h", "anthropic"), ChatInput{"", "", n, false});
        EXPECT_EQ(json::parse(a.body)["max_tokens"], n);
    }
    // A look-alike host does not take the OpenAI form; the fragments count case.
    EXPECT_TRUE(json::parse(build_chat_request(settings("https://API.OPENAI.COM/v1"), {}).body).contains("max_tokens"));
    // The host `api.fooz.ai` ends in `z.ai` but does not contain `api.z.ai`, so it must not get
    // the setting that belongs to the GLM addresses.
    EXPECT_FALSE(json::parse(build_chat_request(settings("https://api.fooz.ai/v1"), {"", "", 1, true}).body)
                     .contains("reasoning_effort"));
}

// One row of the table below: the scripted answers and what the caller gets in the end.
struct Outcome {
    std::string name;
    std::string protocol;
    std::vector<FakeAiService::Answer> answers;
    bool ok;
    std::string text;  // the reply, or the error
    // The number of requests the service saw. Two means that the first answer was worth a second
    // try.
    std::size_t attempts;
};

// The refusals 401, 403 and 404 end after one attempt, since the same request would be refused
// again. The other failures here, including a 200 whose body holds no usable text, are tried
// twice, and the error of the last attempt is returned.
TEST_F(LlmCompleteTest, EachAnswerIsReadAndRetriedByTheTable) {
    const std::string plain300(300, 'x');
    // This is 251 characters but 252 bytes. A cut at 200 characters keeps 150 + 1 + 49, so 49
    // times "b" remain; a cut at 200 bytes would keep only 48.
    std::string long_detail = std::string(150, 'a') + "\xC3\xA9" + std::string(100, 'b');  // é is one character
    // For the error detail, `error.message` is used first and then a top-level `message`; a body
    // with neither is shown as it came. An `error` that is a plain string is therefore passed over
    // in favour of `message` when both are present.
    const std::vector<Outcome> cases = {
        {"white space kept", "openai", {answer(200, R"({"choices":[{"message":{"content":"  hi\n"}}]})")}, true,
         "  hi\n", 1},
        {"two text blocks joined", "anthropic",
         {answer(200, R"({"content":[{"type":"thinking","thinking":"hm"},{"type":"text","text":"a"},)"
                      R"({"type":"text","text":"b"}]})")},
         true, "ab", 1},
        {"content null", "openai", {answer(200, R"({"choices":[{"message":{"content":null}}]})")}, false,
         std::string(kEmptyReplyText), 2},
        {"no choices", "openai", {answer(200, R"({"choices":[]})")}, false, std::string(kEmptyReplyText), 2},
        {"thinking only", "anthropic", {answer(200, R"({"content":[{"type":"thinking","thinking":"x"}]})")}, false,
         std::string(kEmptyReplyText), 2},
        {"white space only", "openai", {answer(200, R"({"choices":[{"message":{"content":" \n\t"}}]})")}, false,
         std::string(kEmptyReplyText), 2},
        {"not JSON", "openai", {answer(200, "<html>hello</html>")}, false, std::string(kNotJsonText), 2},
        {"401 with error.message", "openai", {answer(401, R"({"error":{"message":"bad key"}})")}, false,
         "The service rejected the API key (401): bad key", 1},
        {"403 with message", "anthropic", {answer(403, R"({"message":"forbidden"})")}, false,
         "The service rejected the API key (403): forbidden", 1},
        {"404", "openai", {answer(404, R"({"error":"no such model"})")}, false,
         R"(Not found (404): check the address and the model name. {"error":"no such model"})", 1},
        {"500 then 200", "openai",
         {answer(500, "busy"), answer(200, R"({"choices":[{"message":{"content":"fine"}}]})")}, true, "fine", 2},
        {"429 with 300 plain characters", "openai", {answer(429, plain300)}, false,
         "The service answered 429: " + std::string(200, 'x'), 2},
        {"detail cut on characters", "openai", {answer(500, long_detail)}, false,
         "The service answered 500: " + std::string(150, 'a') + "\xC3\xA9" + std::string(49, 'b'), 2},
        {"invalid UTF-8 in the detail", "openai", {answer(502, "bad\xFF")}, false,
         "The service answered 502: bad\xEF\xBF\xBD", 2},
        {"error field not an object", "openai", {answer(500, R"({"error":"x","message":"m"})")}, false,
         "The service answered 500: m", 2},
        {"redirect not followed", "openai", {answer(307, "", {"Location: http://127.0.0.1:9/steal"})}, false,
         "The service answered 307: it redirects elsewhere; enter the address it should be reached at in Settings.",
         2},
    };
    for (const Outcome& c : cases) {
        FakeAiService svc;
        // The last scripted answer repeats, so a row that fails twice needs to list its answer
        // only once.
        svc.script(c.answers);
        const auto r = complete_with_retry(settings(svc.base() + "/v1", c.protocol), ChatInput{"s", "u", 4000, true},
                                           quick());
        EXPECT_EQ(r.ok(), c.ok) << c.name;
        // Reply and error share one expected text. If success and failure are mixed up, the check
        // above reports it and this one shows the text that came back.
        EXPECT_EQ(r.ok() ? r.value() : r.error(), c.text) << c.name;
        EXPECT_EQ(svc.count(), c.attempts) << c.name;
    }
}

// Every character of `s` as a JSON "\u" escape.
std::string json_escaped(const std::string& s) {
    std::string out;
    // An escape takes six characters and the closing zero, so eight bytes are enough. The loop
    // works byte by byte, which gives one escape per character only for ASCII text such as the
    // test key.
    char buf[8];
    for (unsigned char ch : s) {
        std::snprintf(buf, sizeof buf, "\\u%04x", ch);
        out += buf;
    }
    return out;
}

// The key must be removed before the detail is cut to 200 characters. With 190 dots in front,
// cutting first would leave the key's first 10 characters, which no longer match the whole key and
// would stay in the error.
TEST_F(LlmCompleteTest, AKeyEchoedByTheServiceIsRedacted) {
    const std::string key = kKey;
    // `[redacted]` is 10 characters long, so 190 dots and the mark fill the 200 exactly and the
    // dots after the key are dropped. A lone `sk-test-`, the key's first 8 characters, is not the
    // key and stays.
    const std::vector<std::pair<FakeAiService::Answer, std::string>> cases = {
        {answer(401, R"({"error":{"message":"Incorrect API key provided: )" + key + R"(."}})"),
         "The service rejected the API key (401): Incorrect API key provided: [redacted]."},
        {answer(400, "key " + key + " and again " + key),
         "The service answered 400: key [redacted] and again [redacted]"},
        // The key straddles the 200-character cut: none of it survives.
        {answer(500, std::string(190, '.') + key + std::string(50, '.')),
         "The service answered 500: " + std::string(190, '.') + "[redacted]"},
        // Shown as received (not the shape whose message is read), with the
        // key written in JSON escapes, wholly or in part.
        {answer(400, R"({"error":"invalid key )" + json_escaped(key) + R"("})"),
         R"(The service answered 400: {"error":"invalid key [redacted]"})"},
        {answer(403, R"({"detail":"sk-test-SECRET-0123456789 \/ )" + key.substr(0, 8) + R"("})"),
         R"(The service rejected the API key (403): {"detail":"[redacted] \/ sk-test-"})"},
        // Not JSON at all, and escaped across the 200-character cut.
        {answer(500, std::string(190, '.') + json_escaped(key) + std::string(50, '.')),
         "The service answered 500: " + std::string(190, '.') + "[redacted]"},
    };
    for (const auto& [a, expected] : cases) {
        FakeAiService svc;
        svc.script({a});
        const auto r = complete_with_retry(settings(svc.base()), ChatInput{"s", "u", 10, false}, quick());
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), expected);
        // The exact comparison already covers this. These two checks state the rule itself, so it
        // still holds if someone edits an expected text in the table.
        EXPECT_EQ(r.error().find("SECRET"), std::string::npos);
        EXPECT_EQ(r.error().find("\\u0053"), std::string::npos);  // an escaped "S" of the key
    }
}

// The second service would answer with a valid reply, so following the redirect would show twice:
// as a successful result and as a request in its count. It differs from the first only by port,
// which already makes it another server.
TEST_F(LlmCompleteTest, ARedirectToAnotherHostCarriesNoKey) {
    FakeAiService thief;
    thief.script({answer(200, R"({"choices":[{"message":{"content":"stolen"}}]})")});
    // 301 and 302 may be followed with a GET, while 307 and 308 repeat the POST with its body.
    // None of the four may be followed.
    for (int status : {301, 302, 307, 308}) {
        FakeAiService svc;
        svc.script({answer(status, "", {"Location: " + thief.base() + "/v1/chat/completions"})});
        const auto r = send_chat_request(settings(svc.base() + "/v1"), ChatInput{"s", "u", 10, false}, quick());
        EXPECT_FALSE(r.ok()) << status;
    }
    EXPECT_EQ(thief.count(), 0U);
}

TEST_F(LlmCompleteTest, AReplyOverTenMiBFailsAndIsRetried) {
    // The content alone is as long as the limit, so the 40 bytes of JSON around it push the body
    // over.
    const std::string huge = R"({"choices":[{"message":{"content":")" + std::string(kMaxReplyBytes, 'x') + "\"}}]}";
    svc_.script({answer(200, huge)});
    ChatLimits l = quick();
    // Millions of bytes go through here, twice when the reply is refused. The short limit could
    // end the transfer first and give a timeout in place of the error under test.
    l.total = std::chrono::milliseconds(10'000);
    const auto r = complete_with_retry(settings(svc_.base()), ChatInput{"s", "u", 10, false}, l);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), kTooLargeText);
    EXPECT_EQ(svc_.count(), 2U);

    // Just under the limit is read whole.
    FakeAiService under;
    const std::string head = R"({"choices":[{"message":{"content":")";
    const std::string tail = "\"}}]}";
    // The filler is shortened by the length of the JSON around it, so the whole body is exactly
    // `kMaxReplyBytes`. The limit counts the body, not the content, and a body of that very size
    // still passes.
    under.script({answer(200, head + std::string(kMaxReplyBytes - head.size() - tail.size(), 'y') + tail)});
    const auto ok = complete_with_retry(settings(under.base()), ChatInput{"s", "u", 10, false}, l);
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_EQ(ok.value().size(), kMaxReplyBytes - head.size() - tail.size());
}

TEST_F(LlmCompleteTest, NoAnswerIsCouldNotReachAfterTwoAttempts) {
    // A service that accepts and never answers: the whole-request limit ends it.
    svc_.script({[](const FakeRequest&, FakeConn& c) { c.hang(); }});
    ChatLimits l = quick();
    // The silent service runs each attempt into this limit, so it is kept shorter than usual.
    l.total = std::chrono::milliseconds(300);
    const auto r = complete_with_retry(settings(svc_.base() + "/v1"), ChatInput{"s", "u", 10, false}, l);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("Could not reach " + svc_.base() + "/v1: ")) << r.error();
    // The first letter is left out so that both "Timed out" and "timed out" match.
    EXPECT_NE(r.error().find("imed out"), std::string::npos) << r.error();
    // The fake records a request before it runs the scripted answer, so attempts that never got a
    // reply are counted too.
    EXPECT_EQ(svc_.count(), 2U);

    // A closed port.
    int port = 0;
    {
        // Its destructor closes the listening socket at the end of the block. That leaves a port
        // number which was free a moment ago and where nothing listens now.
        FakeAiService gone;
        port = gone.port();
    }
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    const auto closed = complete_with_retry(settings(base), ChatInput{"s", "u", 10, false}, quick());
    ASSERT_FALSE(closed.ok());
    EXPECT_TRUE(closed.error().starts_with("Could not reach " + base + ": ")) << closed.error();
}

TEST_F(LlmCompleteTest, HttpsWithTheTestCertificate) {
    kelvara::testing::TestHttpsServer tls(tmp_.path());
    // A request that isn't a POST gets 405, so the success below also proves the method.
    tls.route("/v1/chat/completions", [](const kelvara::testing::HttpsRequest& r, kelvara::testing::HttpsConn& c) {
        c.respond(r.method == "POST" ? 200 : 405, R"({"choices":[{"message":{"content":"over tls"}}]})");
    });
    ChatLimits l = quick();
    // The test certificate is not known to the system, so the client has to be told to trust it.
    l.ca_file = tls.ca_file();
    std::string base = tls.base();
    base.pop_back();  // the stored address has no trailing slash
    const auto r = send_chat_request(settings(base + "/v1"), ChatInput{"s", "u", 10, false}, l);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), "over tls");
    // Without trusting the certificate, the exchange does not happen.
    const auto untrusted = send_chat_request(settings(base + "/v1"), ChatInput{"s", "u", 10, false}, quick());
    ASSERT_FALSE(untrusted.ok());
    EXPECT_TRUE(untrusted.error().starts_with("Could not reach " + base + "/v1: ")) << untrusted.error();
}

TEST_F(LlmCompleteTest, ParallelCallsShareNothing) {
    svc_.script({[](const FakeRequest& r, FakeConn& c) {
        // The system message is at index 0 and the user's at index 1. Sending the user text back
        // in the reply ties each answer to the call that asked for it.
        const std::string user = json::parse(r.body)["messages"][1]["content"];
        c.respond(200, json{{"choices", json::array({{{"message", {{"content", "re " + user}}}}})}}.dump());
    }});
    // All four slots exist before the threads start, so each thread writes to its own string and
    // the vector never moves in memory.
    std::vector<std::string> got(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        // The index is captured by value, because the loop goes on changing `i` while the threads
        // run.
        threads.emplace_back([&, i] {
            auto r = send_chat_request(settings(svc_.base()), ChatInput{"s", std::to_string(i), 10, false}, quick());
            got[static_cast<std::size_t>(i)] = r.ok() ? r.value() : r.error();
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(got, (std::vector<std::string>{"re 0", "re 1", "re 2", "re 3"}));
}

// Each gate writes a settings file, runs the command and expects a fixed error text. The addresses
// that are not themselves the reason for refusal point at the live fake, so a request that slipped
// through would be counted.
TEST_F(LlmCompleteTest, TheCommandChecksItsSettingsFirst) {
    struct Gate {
        std::string file;
        std::string error;
    };
    const std::string url = svc_.base() + "/v1";
    // The last row's key decodes to text with a line break in it. Put into a header, it would end
    // that line and start another one, so the key is refused before a request is built.
    const std::vector<Gate> gates = {
        {"", std::string(kOffText)},
        {R"({"enabled":false,"protocol":"openai","base_url":")" + url + R"(","model":"m"})", std::string(kOffText)},
        {R"({"enabled":true,"protocol":"openai","base_url":"","model":"m"})", std::string(kNoAddressText)},
        {R"({"enabled":true,"protocol":"openai","base_url":")" + url + R"(","model":""})",
         std::string(kNoAddressText)},
        // Edited by hand: plain http to another computer, or a user part.
        {R"({"enabled":true,"protocol":"openai","base_url":"http://example.com/v1","model":"m"})",
         std::string(kAddressErrorText)},
        {R"({"enabled":true,"protocol":"openai","base_url":"http://u@127.0.0.1:1/v1","model":"m"})",
         std::string(kAddressErrorText)},
        {R"({"enabled":true,"protocol":"openai","base_url":")" + url + R"(","model":"m","api_key":"a\r\nX-Evil: 1"})",
         std::string(kBadKeyText)},
    };
    svc_.script({answer(200, R"({"choices":[{"message":{"content":"ok"}}]})")});
    for (const Gate& g : gates) {
        // Removing the file first gives the empty row the state of a fresh installation; removing
        // one that isn't there is no error.
        fs::remove(data_dir() / "llm.json");
        if (!g.file.empty()) kelvara::testing::spit(data_dir() / "llm.json", g.file);
        const Answer a = call("llm_complete", json{{"system", "s"}, {"user", "u"}});
        ASSERT_FALSE(a.ok) << g.file;
        EXPECT_EQ(a.error, g.error) << g.file;
    }
    EXPECT_EQ(svc_.count(), 0U) << "nothing is sent while a gate is shut";

    // Arguments are decoded strictly.
    for (const json& bad : {json(-1), json(1.5), json(4294967296ULL), json("10")}) {
        const Answer a = call("llm_complete", json{{"system", "s"}, {"user", "u"}, {"maxTokens", bad}});
        ASSERT_FALSE(a.ok);
        EXPECT_TRUE(a.error.starts_with("invalid args `maxTokens` for command `llm_complete`: ")) << a.error;
    }
    const Answer no_user = call("llm_complete", json{{"system", "s"}});
    EXPECT_TRUE(no_user.error.starts_with("invalid args `user` for command `llm_complete`")) << no_user.error;

    // Through the saved settings and the stored key, to the fake.
    ASSERT_TRUE(set_llm_settings(true, "openai", url, "m", secrets::SecretText(std::string(kKey))).ok());
    // A null counts as an argument left out, so the token limit checked below is the default of
    // 4000.
    const Answer a = call("llm_complete", json{{"system", "s"}, {"user", "u"}, {"maxTokens", nullptr}, {"json", nullptr}});
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value, "ok");
    // `requests()` returns a copy, so the entry has to be copied out of it before that temporary
    // vector is gone.
    const FakeRequest req = svc_.requests().back();
    EXPECT_EQ(req.headers_named({"Authorization"}), std::vector<std::string>{std::string("Authorization: Bearer ") + kKey});
    EXPECT_EQ(json::parse(req.body)["max_tokens"], 4000);
    EXPECT_FALSE(json::parse(req.body).contains("response_format"));
}

// The command takes no limits from its caller, so this test runs with the default pause. A 503 is
// followed by a good answer, which makes the pause the main part of the waiting time.
TEST_F(LlmCompleteTest, TheRetryWaitsTwoSeconds) {
    svc_.script({answer(503, "later"), answer(200, R"({"choices":[{"message":{"content":"then"}}]})")});
    ASSERT_TRUE(set_llm_settings(true, "openai", svc_.base(), "m", std::nullopt).ok());
    const auto start = std::chrono::steady_clock::now();
    const Answer a = call("llm_complete", json{{"system", "s"}, {"user", "u"}});
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value, "then");
    EXPECT_EQ(svc_.count(), 2U);
    // Only the lower bound is checked, because a busy machine may take longer. The steady clock
    // keeps a change of the system time out of the measurement.
    EXPECT_GE(waited, std::chrono::milliseconds(2000));
}

TEST_F(LlmCompleteTest, TheKeyReachesNoLogLine) {
    // The service sends the key back in a refusal, the likeliest way for it to get into an error
    // text and from there into a log.
    svc_.script({answer(401, std::string("echo ") + kKey)});
    ASSERT_TRUE(set_llm_settings(true, "openai", svc_.base(), "m", secrets::SecretText(std::string(kKey))).ok());
    const Answer a = call("llm_complete", json{{"system", "s"}, {"user", "u"}});
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.error, "The service rejected the API key (401): echo [redacted]");
    // The search goes through the files the fixture lists, not just logs, so a key stored as plain
    // text would be found as well.
    for (const fs::path& f : all_files()) {
        EXPECT_EQ(kelvara::testing::slurp(f).find(kKey), std::string::npos) << f;
    }
}

}  // namespace
}  // namespace kelvara::llm
