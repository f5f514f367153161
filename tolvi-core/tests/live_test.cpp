#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tolvi/bible.hpp"
#include "tolvi/live.hpp"

namespace {

using tolvi::LiveContext;
using tolvi::LiveLookup;
using tolvi::VerseHit;

const tolvi::BibleLibrary& library() {
    static const tolvi::BibleLibrary lib;
    return lib;
}

// A realistic epoch time: at this size a double still resolves microseconds,
// so the window edges below are exact.
constexpr double kT = 1'700'000'000.0;

constexpr std::uint64_t kRomans = 44;
constexpr std::uint64_t kJohn = 42;
constexpr std::uint64_t kJude = 64;

std::vector<std::string> labels(const std::vector<VerseHit>& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits) out.push_back(h.label);
    return out;
}

// One call on the live state, `at` seconds after kT.
struct Step {
    enum Kind { Commit, Interim, Context, Reset } kind = Commit;
    std::string text;
    double at = 0;
    std::vector<std::string> expect;  // labels, for the two lookups
    std::uint64_t book = 0;
    std::uint64_t chapter = 0;
};

Step commit(std::string text, double at, std::vector<std::string> expect) {
    return {Step::Commit, std::move(text), at, std::move(expect)};
}
Step interim(std::string text, double at, std::vector<std::string> expect) {
    return {Step::Interim, std::move(text), at, std::move(expect)};
}
Step context(std::uint64_t book, std::uint64_t chapter, double at) {
    return {Step::Context, "", at, {}, book, chapter};
}
Step reset() { return {Step::Reset, "", 0, {}}; }

struct Scenario {
    std::string name;
    std::vector<Step> steps;
};

// Runs the steps on a fresh state; the command bodies are what the dispatcher calls.
void run(const Scenario& s) {
    LiveLookup state;
    for (std::size_t i = 0; i < s.steps.size(); ++i) {
        const Step& step = s.steps[i];
        switch (step.kind) {
            case Step::Commit:
            case Step::Interim: {
                const auto hits = tolvi::lookup_live(state, library(), step.text, std::nullopt,
                                                     step.kind == Step::Commit, kT + step.at);
                EXPECT_EQ(labels(hits), step.expect) << s.name << ", step " << i << ": '" << step.text << "'";
                break;
            }
            case Step::Context:
                tolvi::set_live_context(state, step.book, step.chapter, kT + step.at);
                break;
            case Step::Reset:
                tolvi::reset_live(state);
                break;
        }
    }
}

void run_all(const std::vector<Scenario>& scenarios) {
    for (const auto& s : scenarios) run(s);
}

TEST(LiveLookup, CarryOverAndOrdinalRules) {
    run_all({
        {"reference cut in two",
         {commit("please turn with me to john chapter", 0, {}), commit("three verse sixteen", 30, {"John 3:16"})}},
        {"carry-over 31 s later",
         {commit("please turn with me to john chapter", 0, {}), commit("three verse sixteen", 31, {})}},
        {"carry-over just past 30 s",
         {commit("please turn with me to john chapter", 0, {}), commit("three verse sixteen", 30.000001, {})}},
        {"ordinal joins the book", {commit("we read in first", 0, {}), commit("john four eight", 10, {"1 John 4:8"})}},
        {"no ordinal", {commit("we read in the", 0, {}), commit("john four eight", 10, {"John 4:8"})}},
        {"ordinal at 30 s", {commit("we read in first", 0, {}), commit("john four eight", 30, {"1 John 4:8"})}},
        {"ordinal just past 30 s",
         {commit("we read in first", 0, {}), commit("john four eight", 30.000001, {"John 4:8"})}},
        {"typed ordinal", {commit("we read in 1st", 0, {}), commit("John 4:8", 5, {"1 John 4:8"})}},
        {"second and third",
         {commit("as it says in second", 0, {}), commit("timothy three sixteen", 5, {"2 Timothy 3:16"}),
          commit("and in third", 10, {}), commit("john verse four", 15, {"3 John 4"})}},
        // Only a reference at the very start of the fragment takes the ordinal.
        {"ordinal, reference not first",
         {commit("we read in first", 0, {}), commit("and john four eight", 5, {"John 4:8"})}},
        // Later hits of the fragment stay behind the replaced first one.
        {"ordinal keeps later hits",
         {commit("we read in first", 0, {}),
          commit("john four eight and romans 8 28", 5, {"1 John 4:8", "Romans 8:28"})}},
        // Only a reference that begins at the ordinal counts, not an earlier one of the tail.
        {"ordinal after a reference",
         {commit("ps 23 then first", 0, {"Psalm 23"}), commit("john four eight", 5, {"1 John 4:8"})}},
        // "first" followed by a book that has no numbered form: nothing to replace.
        {"ordinal without numbered book",
         {commit("we read in first", 0, {}), commit("romans 8 28", 5, {"Romans 8:28"})}},
        {"direct hit again", {commit("john three sixteen", 0, {"John 3:16"}),
                              commit("john three sixteen is a great verse", 5, {"John 3:16"})}},
        {"carried-over hit already returned",
         {commit("and we read john three sixteen", 0, {"John 3:16"}), commit("is a great verse", 5, {})}},
        // An interim text never becomes the tail: only committed ones do.
        {"interim is not carried",
         {interim("please turn with me to john chapter", 0, {}), commit("three verse sixteen", 5, {})}},
        // The carried tokens are the fragment's own, never the joined text.
        {"tail from the fragment alone",
         {commit("please turn with me to john chapter", 0, {}), commit("three verse sixteen", 5, {"John 3:16"}),
          commit("seventeen", 10, {})}},
        // A committed fragment without hits replaces the tail and empties recent.
        {"empty fragment ends the carry", {commit("turn to john chapter", 0, {}), commit("amen", 1, {}),
                                           commit("three verse sixteen", 2, {})}},
        {"reset", {commit("turn to john chapter", 0, {}), reset(), commit("three verse sixteen", 5, {})}},
        // The context rules answer before the carry-over is tried: with a context,
        // the second half of a cut reference is read against the context.
        // The reference cut in two wins over the older context...
        {"carry-over beats the context",
         {context(kRomans, 8, 0), commit("turn to john chapter", 1, {}),
          commit("three verse sixteen", 2, {"John 3:16"})}},
        // ...but when the carried-over words give nothing new, the context still answers.
        {"context when nothing carries over",
         {context(kRomans, 8, 0), commit("romans 8 28 says", 1, {"Romans 8:28"}),
          commit("verse eighteen", 2, {"Romans 8:18"})}},
        {"context after the carry-over window",
         {context(kRomans, 8, 0), commit("turn to john chapter", 1, {}),
          commit("three verse sixteen", 31.5, {"Romans 8:16"})}},
    });
}

TEST(LiveLookup, ContextRules) {
    run_all({
        {"verse at 600 s", {context(kRomans, 8, 0), interim("verse eighteen", 600, {"Romans 8:18"})}},
        {"verse just past 600 s", {context(kRomans, 8, 0), interim("verse eighteen", 600.000001, {})}},
        {"verse at 601 s", {context(kRomans, 8, 0), interim("verse eighteen", 601, {})}},
        {"chapter at 601 s", {context(kRomans, 8, 0), interim("chapter five", 601, {})}},
        {"verse range", {context(kRomans, 8, 0), interim("verses eighteen to twenty", 1, {"Romans 8:18-20"})}},
        {"chapter", {context(kRomans, 8, 0), interim("chapter five", 1, {"Romans 5"})}},
        {"chapter and verse", {context(kRomans, 8, 0), interim("chapter five verse one", 1, {"Romans 5:1"})}},
        {"chapter and v", {context(kRomans, 8, 0), interim("chapter five v one", 1, {"Romans 5:1"})}},
        {"v alone", {context(kRomans, 8, 0), interim("v eighteen", 1, {})}},
        {"versus", {context(kRomans, 8, 0), interim("versus eighteen", 1, {"Romans 8:18"})}},
        {"no context", {interim("verse eighteen", 0, {}), interim("chapter five", 0, {})}},
        {"verse of the reference", {interim("john three verse sixteen", 0, {"John 3:16"})}},
        {"and verse", {interim("john three and verse sixteen", 0, {"John 3:16"})}},
        {"chapter made precise", {interim("john three, well, later on in verse sixteen", 0, {"John 3:16"})}},
        {"reference before the keyword wins",
         {context(kRomans, 8, 0),
          interim("john three sixteen and then a little later he says in verse nine", 1, {"John 3:16", "John 3:9"})}},
        {"keyword inside the reference",
         {context(kRomans, 8, 0), interim("john three sixteen and later in verse nine", 1, {"John 3:16"})}},
        // Seven tokens after the reference began: no longer part of it.
        {"keyword just after the reference",
         {context(kRomans, 8, 0),
          interim("john three sixteen and then later in verse nine", 1, {"John 3:16", "John 3:9"})}},
        {"unknown book", {context(70, 1, 0), interim("verse 3", 1, {}), interim("chapter 2", 1, {})}},
        {"chapter past the book",
         {context(kJude, 2, 0), interim("verse 3", 1, {}), interim("chapter 1", 1, {"Jude"})}},
        {"committed context",
         {commit("john 3 16 and romans 8 28", 0, {"John 3:16", "Romans 8:28"}), commit("verse 29", 5, {"Romans 8:29"})}},
        // The context stored by a commit counts 600 s from that commit.
        {"committed context window",
         {commit("romans 8 28", 0, {"Romans 8:28"}), interim("verse 29", 600, {"Romans 8:29"}),
          interim("verse 29", 601, {})}},
        // A committed fragment without hits keeps the context.
        {"context kept", {context(kRomans, 8, 0), commit("amen", 1, {}), interim("verse 2", 2, {"Romans 8:2"})}},
        {"context replaced", {context(kRomans, 8, 0), commit("john 3 16", 1, {"John 3:16"}),
                              interim("verse 17", 2, {"John 3:17"})}},
        // The chapter rule reads the context's book, even after another reference.
        {"chapter of the context book",
         {context(kRomans, 8, 0), interim("john three sixteen and then chapter five", 1, {"John 3:16", "Romans 5"})}},
        {"chapter keyword of the reference",
         {context(kRomans, 8, 0), interim("john three sixteen chapter five", 1, {"John 3:16"})}},
        // Hits added by the scan never serve as a base for a later "verse N".
        {"scan hits are no base",
         {context(kRomans, 8, 0), interim("chapter five and then verse one", 1, {"Romans 5", "Romans 8:1"})}},
        // The whole chapter goes when a "verse N" made it precise, a chapter-rule hit included.
        {"chapter hit dropped",
         {context(kRomans, 8, 0), interim("romans 8 and later in the chapter at verse 28", 1, {"Romans 8:28"})}},
        {"chapter rule hit dropped",
         {context(kRomans, 5, 0), interim("chapter five and then verse one", 1, {"Romans 5:1"})}},
        // A range that is not one falls back to the verse.
        {"backwards range", {context(kRomans, 8, 0), interim("verse 20 to 18", 1, {"Romans 8:20"})}},
        {"range past the chapter", {context(kRomans, 8, 0), interim("verses 38 to 45", 1, {"Romans 8:38"})}},
        {"verse past the chapter", {context(kRomans, 8, 0), interim("verse 40", 1, {})}},
        // No label twice.
        {"same verse twice",
         {context(kRomans, 8, 0), interim("verse 18 and later on again verse 18", 1, {"Romans 8:18"})}},
        {"two verses", {context(kRomans, 8, 0), interim("verse 18 and verse 19", 1, {"Romans 8:18", "Romans 8:19"})}},
        // A verse keyword without a number is passed over.
        {"verse without number", {context(kRomans, 8, 0), interim("the verse says verse 3", 1, {"Romans 8:3"})}},
        // Typed marks keep the numbers apart here too.
        {"typed chapter and verse", {context(kRomans, 8, 0), interim("chapter 10:9", 1, {"Romans 10"})}},
        {"context set later",
         {context(kRomans, 8, 0), context(kJohn, 3, 700), interim("verse 16", 1200, {"John 3:16"})}},
    });
}

TEST(LiveLookup, CommitUpdatesTheStateAndInterimLeavesIt) {
    LiveLookup state;
    tolvi::set_live_context(state, kRomans, 8, kT);
    tolvi::lookup_live(state, library(), "please turn with me to john chapter", std::nullopt, true, kT + 1);
    EXPECT_EQ(state.tail, (std::vector<std::string>{"me", "to", "john", "chapter"}));
    EXPECT_TRUE(state.recent.empty());
    EXPECT_EQ(state.last_time, kT + 1);
    EXPECT_EQ(state.context, (LiveContext{kRomans, 8, kT}));  // no hits: the context stays

    // Interim calls, with and without hits, change nothing and repeat themselves.
    const LiveLookup before = state;
    for (const char* text : {"three verse sixteen", "romans 8 28", "chapter five", ""}) {
        const auto first = labels(tolvi::lookup_live(state, library(), text, std::nullopt, false, kT + 2));
        EXPECT_EQ(state, before) << text;
        EXPECT_EQ(labels(tolvi::lookup_live(state, library(), text, std::nullopt, false, kT + 2)), first) << text;
    }

    // Rewritten tokens are what is kept; fewer than four tokens are all kept.
    tolvi::lookup_live(state, library(), "Read 1 Cor 13:4, and 2nd", std::nullopt, true, kT + 3);
    EXPECT_EQ(state.tail, (std::vector<std::string>{"13", "4", "and", "second"}));
    EXPECT_EQ(state.recent, (std::vector<std::string>{"1 Corinthians 13:4"}));
    EXPECT_EQ(state.context, (LiveContext{45, 13, kT + 3}));
    tolvi::lookup_live(state, library(), "amen", std::nullopt, true, kT + 4);
    EXPECT_EQ(state.tail, (std::vector<std::string>{"amen"}));
    EXPECT_TRUE(state.recent.empty());

    tolvi::lookup_live(state, library(), "john 3 16 and romans 8 28", std::nullopt, true, kT + 5);
    EXPECT_EQ(state.recent, (std::vector<std::string>{"John 3:16", "Romans 8:28"}));
    EXPECT_EQ(state.context, (LiveContext{kRomans, 8, kT + 5}));

    // Reset keeps the time of the last fragment.
    tolvi::reset_live(state);
    EXPECT_EQ(state, (LiveLookup{std::nullopt, {}, {}, kT + 5}));

    // set_live_context stores what it is given, and nothing else.
    tolvi::lookup_live(state, library(), "turn to john chapter", std::nullopt, true, kT + 6);
    LiveLookup expected = state;
    tolvi::set_live_context(state, 70, 999, kT + 7);
    expected.context = LiveContext{70, 999, kT + 7};
    EXPECT_EQ(state, expected);
}

TEST(LiveLookup, HitsCarryTheTranslationAndPositions) {
    LiveLookup state;
    const auto direct = tolvi::lookup_live(state, library(), "and so romans 8 28", "web", true, kT);
    ASSERT_EQ(direct.size(), 1U);
    EXPECT_EQ(direct[0].translation, "World English Bible");
    EXPECT_EQ(direct[0].position, 2U);
    // Hits of the context rules carry position 0, and an unknown id means the first translation.
    const auto from_context = tolvi::lookup_live(state, library(), "and verse 29", "nope", false, kT + 1);
    ASSERT_EQ(from_context.size(), 1U);
    EXPECT_EQ(from_context[0].label, "Romans 8:29");
    EXPECT_EQ(from_context[0].translation, "King James Version");
    EXPECT_EQ(from_context[0].position, 0U);
    ASSERT_TRUE(from_context[0].reference);
    EXPECT_EQ(*from_context[0].reference, (tolvi::BibleRef{44, 8, 29, std::nullopt}));
}

TEST(ContextLookup, KeepsTheGivenHitsAndAddsAfterThem) {
    LiveLookup state;
    state.context = LiveContext{kRomans, 8, kT};
    // A hit without a reference is kept and neither blocks nor serves as a base.
    VerseHit plain;
    plain.label = "Note";
    plain.position = 0;
    const auto hits = tolvi::context_lookup(state, library(), "verse 3", std::nullopt, kT, {plain});
    EXPECT_EQ(labels(hits), (std::vector<std::string>{"Note", "Romans 8:3"}));
}

// The shared state reads its clock before it waits for the mutex, and each
// command holds the mutex for its whole run.
TEST(SharedLiveLookup, ClockAndCommands) {
    double now = kT;
    tolvi::SharedLiveLookup live([&] { return now; });
    live.set_live_context(kRomans, 8);
    EXPECT_EQ(live.snapshot().context, (LiveContext{kRomans, 8, kT}));
    now = kT + 600;
    EXPECT_EQ(labels(live.lookup_live(library(), "verse eighteen", std::nullopt, false)),
              (std::vector<std::string>{"Romans 8:18"}));
    now = kT + 601;
    EXPECT_TRUE(live.lookup_live(library(), "verse eighteen", std::nullopt, false).empty());

    live.lookup_live(library(), "turn to john chapter", std::nullopt, true);
    EXPECT_EQ(live.snapshot().last_time, kT + 601);
    live.reset_live();
    EXPECT_EQ(live.snapshot(), (LiveLookup{std::nullopt, {}, {}, kT + 601}));

    // The real clock: seconds since the epoch.
    const double before = tolvi::system_seconds();
    EXPECT_GT(before, 1.6e9);
    EXPECT_GE(tolvi::system_seconds(), before);
}

TEST(SharedLiveLookup, CallsFromSeveralThreadsNeverOverlap) {
    tolvi::SharedLiveLookup live;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            for (int k = 0; k < 25; ++k) {
                if (i == 0) {
                    live.set_live_context(kRomans, 8);
                } else if (i == 1) {
                    live.reset_live();
                } else {
                    const auto hits = live.lookup_live(library(), "john 3 16", std::nullopt, i == 2);
                    if (labels(hits) != std::vector<std::string>{"John 3:16"}) ++wrong;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
