// Displays on the in-memory host with several virtual monitors: names, the
// listing, placing and filling the projector, and identification windows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/fake/fake_backend.hpp"
#include "lib/projector/displays.hpp"
#include "lib/projector/projector.hpp"

namespace kelvara::projector {
namespace {

using host::Monitor;
using host::fake::FakeBackend;
using nlohmann::ordered_json;
using ::testing::ElementsAre;

// The replacement number is the display's position counted from 1, not the number inside the
// placeholder: "Monitor #+17" stands fourth and becomes "Display 4". A placeholder is "Monitor #",
// an optional plus sign and digits that fit 32 unsigned bits, so 4294967295 is replaced while
// 4294967296 stays as a real name.
TEST(ProjectorDisplayNames, PlaceholdersAndBlanksBecomeNumbered) {
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases{
        {std::nullopt, "Display 1"},       {"", "Display 2"},
        {"Monitor #3", "Display 3"},       {"Monitor #+17", "Display 4"},
        {"Monitor #4294967295", "Display 5"}, {"Monitor #4294967296", "Monitor #4294967296"},
        {"Monitor #", "Monitor #"},        {"Monitor #2x", "Monitor #2x"},
        {"Monitor #-1", "Monitor #-1"},    {"DUMMY0", "DUMMY0"},
    };
    std::vector<Monitor> monitors;
    // The monitors share one geometry, so the name and the position are what can change a result.
    // Reordering the cases changes the expected numbers.
    for (const auto& c : cases) monitors.push_back(Monitor{c.first, 0, 0, 100, 100, 1.0});
    const auto names = display_names(monitors);
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(names[i], cases[i].second) << i;
}

// Letters, digits, dash, dot and underscore pass through; the other bytes tried here become a
// percent sign and two upper-case hex digits. The tilde is escaped too, although URLs allow it
// bare. Encoding goes byte by byte, so a two-byte UTF-8 character gives two escapes.
TEST(ProjectorDisplayNames, PercentEncodingKeepsOnlyTheSafeBytes) {
    EXPECT_EQ(percent_encode("Projector A"), "Projector%20A");
    EXPECT_EQ(percent_encode("a-b.c_D9"), "a-b.c_D9");
    EXPECT_EQ(percent_encode("~\\/&=?#"), "%7E%5C%2F%26%3D%3F%23");
    EXPECT_EQ(percent_encode("\xc3\xa9"), "%C3%A9");
}

// Sizes are rounded down and raised to at least 640x360 before centring. On the 800x600 display
// two thirds of the width is 533, so 640 is used, and x is 1920 + (800 - 640) / 2 = 2000. On the
// 1024x768 one the width is 682 and x is -1024 + 171 = -853, so negative origins must survive the
// arithmetic.
TEST(ProjectorDisplayGeometry, WindowIsTwoThirdsCentredWithAMinimum) {
    struct Case {
        Monitor m;
        Frame want;
    };
    const std::vector<Case> cases{
        {{{}, 0, 0, 1920, 1080, 1.0}, {320, 180, 1280, 720}},
        {{{}, 1920, 0, 800, 600, 1.0}, {2000, 100, 640, 400}},
        {{{}, -1024, 10, 1024, 768, 1.0}, {-853, 138, 682, 512}},
        // Smaller than the minimum: pinned to the display's corner.
        {{{}, 50, 60, 600, 300, 1.0}, {50, 60, 640, 360}},
    };
    for (const auto& c : cases) EXPECT_EQ(windowed_frame(c.m), c.want) << c.m.width << "x" << c.m.height;
}

// The label carries the generation and the zero-based index, while the URL and the headline show
// the index plus one: index 1 is labelled identify-7-1 but numbered 2.
TEST(ProjectorDisplayGeometry, IdentificationWindowIsCentredInLogicalPixels) {
    auto d = identify_window_def(7, 1, "Projector A", Monitor{"Projector A", 2732, 0, 1365, 768, 1.0});
    EXPECT_EQ(d.label, "identify-7-1");
    EXPECT_EQ(d.url, "output.html?identify=2&name=Projector%20A");
    EXPECT_EQ(d.title, "Display");
    EXPECT_EQ(std::tie(d.width, d.height), std::make_tuple(420, 300));
    // Half pixels are kept: (1365 - 420) / 2 = 472.5 is added to the display's left edge. Integer
    // division would lose the half and fail here.
    EXPECT_DOUBLE_EQ(*d.x, 2732 + 472.5);
    EXPECT_DOUBLE_EQ(*d.y, 234.0);
    EXPECT_FALSE(d.decorated || d.resizable || d.focused);
    EXPECT_TRUE(d.always_on_top);
    // The number and name are drawn by the window itself until the page has
    // loaded, in the page's look: the number must show from the first frame.
    ASSERT_TRUE(d.placard);
    EXPECT_EQ(std::tie(d.placard->headline, d.placard->caption, d.placard->hint),
              std::make_tuple(std::string("2"), std::string("Projector A"), std::string("Click to close")));
    EXPECT_EQ(d.placard->accent, (host::Rgb{0xfb, 0xbf, 0x24}));
    EXPECT_EQ(d.background, (host::Rgb{0x11, 0x18, 0x27}));
    EXPECT_GT(d.placard->headline_px, d.placard->caption_px);
    // With scale 2 both origin and size are halved before centring: the left edge 3840 becomes
    // 1920, the width 1920, and (1920 - 420) / 2 = 750. Vertically it is (1080 - 300) / 2 = 390.
    auto hidpi = identify_window_def(1, 0, "x", Monitor{"x", 3840, 0, 3840, 2160, 2.0});
    EXPECT_DOUBLE_EQ(*hidpi.x, 1920 + 750);
    EXPECT_DOUBLE_EQ(*hidpi.y, 390);
}

// The dumped text is compared, not the parsed object, so moving a key fails even if the values are
// right. The index here is zero-based, unlike the number in a display name.
TEST(ProjectorDisplayJson, KeysInTheirFixedOrder) {
    EXPECT_EQ(ordered_json(DisplayInfo{1, "B", 800, 600, false, true}).dump(),
              R"({"index":1,"name":"B","width":800,"height":600,"primary":false,"projector":true})");
}

// Three monitors side by side; the second has no name, the third is primary.
class ProjectorDisplays : public ::testing::Test {
protected:
    void SetUp() override {
        // The flag lives outside the fixture and outlasts a test, so it is reset on both sides;
        // otherwise a test that ends filled would change how the next one starts.
        projector_filled().store(false);
        // The displays touch without gaps: x runs 0 to 1920, 1920 to 2720 and 2720 to 4000. The
        // expected positions below are worked out from these edges.
        backend.fake_monitors = {{"Left", 0, 0, 1920, 1080, 1.0},
                                 {std::nullopt, 1920, 0, 800, 600, 1.0},
                                 {"Projector A", 2720, 0, 1280, 720, 1.0}};
        backend.primary = 2;
    }
    void TearDown() override {
        projector_filled().store(false);
        // A timer that has ended is joined before the process exits.
        EXPECT_TRUE(wait_for_identify_timers(std::chrono::seconds(10)));
    }

    FakeBackend backend;
    host::AppBuilder builder;
    // Set by the ready callback before the loop body runs. It must not be used once run has
    // returned, because the application is gone by then.
    host::App* app = nullptr;

    // Starts the application with console and projector windows and runs the body inside the
    // backend's loop, which ends soon after the body returns. A failed ASSERT in the body leaves
    // just that lambda, so the run still finishes and the checks on its result still happen.
    void run(std::function<void(FakeBackend&, host::App&)> body) {
        host::AppContext c;
        c.windows = {{"console", "index.html", "Kelvara \xc2\xb7 Console", 1280, 820, 900, 600}, projector_window_def()};
        builder.on_window_event(window_event_handler);
        builder.on_ready([this](host::App& a) { app = &a; });
        backend.on_loop = [this, body](FakeBackend& b) { body(b, *app); };
        auto r = builder.run(backend, std::move(c));
        ASSERT_TRUE(r.ok()) << r.error();
    }
};

TEST_F(ProjectorDisplays, ListingMarksPrimaryAndTheProjectorsDisplay) {
    run([](FakeBackend& b, host::App& a) {
        auto before = list_displays(a);
        ASSERT_TRUE(before.ok());
        // The projector starts at 0,0: on the first display.
        EXPECT_THAT(before.value(), ElementsAre(DisplayInfo{0, "Left", 1920, 1080, false, true},
                                                DisplayInfo{1, "Display 2", 800, 600, false, false},
                                                DisplayInfo{2, "Projector A", 1280, 720, true, false}));
        projector_close(a);
        // With the projector closed and no primary reported, neither mark may stay on an entry;
        // the listing itself must still succeed.
        b.primary.reset();
        auto closed = list_displays(a);
        ASSERT_TRUE(closed.ok());
        for (const auto& d : closed.value()) EXPECT_FALSE(d.primary || d.projector) << d.name;
        // A failure to read the monitors is passed on with its text unchanged rather than turned
        // into an empty list.
        b.fail_monitors = "no monitors";
        auto failed = list_displays(a);
        ASSERT_FALSE(failed.ok());
        EXPECT_EQ(failed.error(), "no monitors");
    });
}

TEST_F(ProjectorDisplays, FillingMovesSizesFrontsThenFullScreensAndFocusesTheConsole) {
    run([](FakeBackend& b, host::App& a) {
        projector_close(a);  // filling a closed projector creates it
        // The close above has already written to the operation log, so the comparison starts after
        // it.
        const auto start = b.ops().size();
        ASSERT_TRUE(place_projector(a, 2, std::nullopt, true).ok());
        std::vector<std::string> ops(b.ops().begin() + static_cast<std::ptrdiff_t>(start), b.ops().end());
        // Full screen is left first, even on the newly created window, and entered again once the
        // window covers the target display. The console is presented last so that the keyboard
        // focus returns to it.
        EXPECT_THAT(ops, ElementsAre("fullscreen output off", "move output 2720 0", "size output 1280 720",
                                     "present output", "fullscreen output on", "present console"));
        EXPECT_TRUE(projector_filled().load());
        EXPECT_TRUE(b.window("output")->fullscreen);
    });
}

TEST_F(ProjectorDisplays, WindowedIsSizedThenPlacedOnTheChosenDisplay) {
    run([](FakeBackend& b, host::App& a) {
        // The flag is set although the window was never filled, to show that windowed placement
        // clears it.
        projector_filled().store(true);
        ASSERT_TRUE(place_projector(a, 1, std::nullopt, false).ok());
        // Here the size is set before the position, the reverse of filling, and the console is not
        // presented afterwards.
        EXPECT_THAT(b.ops(), ElementsAre("fullscreen output off", "size output 640 400", "move output 2000 100",
                                         "present output"));
        EXPECT_FALSE(projector_filled().load());
    });
}

TEST_F(ProjectorDisplays, ChoosesByIndexThenByNameOrRefuses) {
    struct Case {
        std::uint64_t index;
        std::optional<std::string> name;
        std::optional<std::int32_t> x;  // where the projector goes; none: refused
    };
    // A name, when given, decides: index 0 with "Projector A" goes to the third display, and index
    // 5 is out of range but "Left" is still found. Matching is case-sensitive and uses the display
    // name, so the second monitor answers to "Display 2" and not to "Monitor #2". For the third
    // display x is 2720 + (1280 - 853) / 2 = 2720 + 213.
    const std::vector<Case> cases{
        {1, std::nullopt, 1920 + 80},   {3, std::nullopt, std::nullopt},
        {2, "Projector A", 2720 + 213}, {0, "Projector A", 2720 + 213},
        {0, "Display 2", 1920 + 80},    {5, "Left", 320},
        {0, "left", std::nullopt},      {1, "Monitor #2", std::nullopt},
    };
    run([&](FakeBackend& b, host::App& a) {
        for (const auto& c : cases) {
            // Flag and position are set to known values before each case, so a refused call can be
            // seen to have left both alone.
            projector_filled().store(true);
            ASSERT_TRUE(b.move_window("output", -1, -1).ok());
            auto st = place_projector(a, c.index, c.name, false);
            if (!c.x) {
                ASSERT_FALSE(st.ok()) << c.index;
                EXPECT_EQ(st.error(), "That display is no longer connected.");
                EXPECT_TRUE(projector_filled().load()) << "a refused call changes nothing";
                EXPECT_EQ(b.window("output")->x, -1);
            } else {
                ASSERT_TRUE(st.ok()) << st.error();
                EXPECT_EQ(b.window("output")->x, *c.x) << c.index << " " << c.name.value_or("-");
            }
        }
    });
}

// The target is the display the window is on, not the primary one, which is the third here.
// Filling covers 1920 to 2720; the second toggle returns to the 640 wide frame at 2000.
TEST_F(ProjectorDisplays, ToggleFillsThenBringsBackOnTheSameDisplay) {
    run([](FakeBackend& b, host::App& a) {
        ASSERT_TRUE(place_projector(a, 1, std::nullopt, false).ok());
        ASSERT_TRUE(projector_toggle_fill(a).ok());
        EXPECT_TRUE(projector_filled().load());
        EXPECT_EQ(std::tie(b.window("output")->x, b.window("output")->width), std::make_tuple(1920, 800u));
        ASSERT_TRUE(projector_toggle_fill(a).ok());
        EXPECT_FALSE(projector_filled().load());
        EXPECT_FALSE(b.window("output")->fullscreen);
        EXPECT_EQ(std::tie(b.window("output")->x, b.window("output")->width), std::make_tuple(2000, 640u));

        // At x -5000 the window overlaps no display, so there is nothing to fill and the toggle
        // reports an error.
        ASSERT_TRUE(b.move_window("output", -5000, 0).ok());
        auto st = projector_toggle_fill(a);
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error(), "The projector is not on a display.");
    });
}

TEST_F(ProjectorDisplays, IdentifySkipsTheFilledProjectorAndItsTimerClosesOnlyItsOwn) {
    run([](FakeBackend& b, host::App& a) {
        auto identify_labels = [&] {
            std::vector<std::string> out;
            for (const auto& l : b.labels()) {
                if (l.starts_with("identify-")) out.push_back(l);
            }
            return out;
        };
        // The generation counter outlives a test, so labels are computed from its current value.
        // Each identify call in this test raises it by one.
        const auto g = identify_generation();
        // Windowed projector: every display is numbered.
        ASSERT_TRUE(identify_displays(a, std::chrono::milliseconds(150)).ok());
        const auto first = "identify-" + std::to_string(g + 1) + "-";
        EXPECT_THAT(identify_labels(), ElementsAre(first + "0", first + "1", first + "2"));
        EXPECT_EQ(b.window(first + "1")->def.url, "output.html?identify=2&name=Display%202");

        // Filling display 2 of 3: a new call replaces the first call's windows at once.
        ASSERT_TRUE(place_projector(a, 1, std::nullopt, true).ok());
        ASSERT_TRUE(identify_displays(a, std::chrono::milliseconds(600)).ok());
        const auto second = "identify-" + std::to_string(g + 2) + "-";
        // The remaining windows keep their display's index, so the skipped display leaves a hole
        // between 0 and 2.
        EXPECT_THAT(identify_labels(), ElementsAre(second + "0", second + "2"));

        // The first timer fires in between and leaves the second call's windows.
        const auto t0 = std::chrono::steady_clock::now();
        // The wait of 300 ms lies past the first timer's 150 ms and before the second's 600 ms.
        // The loop is served meanwhile, so a close asked for by the first timer would take effect
        // and be seen.
        while (std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(300)) {
            b.run_pending(std::chrono::milliseconds(20));
        }
        EXPECT_THAT(identify_labels(), ElementsAre(second + "0", second + "2"));
        // The same start time bounds this wait, so a timer that never closes its windows fails the
        // test after five seconds instead of hanging it.
        while (!identify_labels().empty() && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(5)) {
            b.run_pending(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(identify_labels().empty());
        EXPECT_TRUE(b.window("output"));
    });
}

TEST_F(ProjectorDisplays, ATimerThatOutlivesTheApplicationTouchesNothing) {
    const auto g = identify_generation();
    run([](FakeBackend&, host::App& a) { ASSERT_TRUE(identify_displays(a, std::chrono::milliseconds(50)).ok()); });
    // The loop has ended and the application is gone before the timer wakes.
    ASSERT_TRUE(wait_for_identify_timers(std::chrono::seconds(10)));
    const auto head = "identify-" + std::to_string(g + 1) + "-";
    // The identification windows are still listed and no close was logged: the timer woke after 50
    // ms, found the application gone and did nothing.
    EXPECT_THAT(backend.labels(), ElementsAre("console", "output", head + "0", head + "1", head + "2"));
    EXPECT_TRUE(backend.ops().empty());
}

}  // namespace
}  // namespace kelvara::projector
