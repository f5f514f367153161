// The GTK dialogs on a virtual X display that this test starts itself: they
// leave the main loop running while they are open, answer once from their
// response, and answer "cancelled" when their window or the provider goes.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "host/gtk/gtk_dialogs.hpp"

namespace kelvara::host::gtk {
namespace {

// Runs the default main context until `done` holds or `limit` passes.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    // The deadline uses the steady clock, so a change of the system time cannot stretch or cut the
    // wait. The condition is tested before the deadline, so one that already holds gives true even
    // with a limit of zero.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        // FALSE makes the iteration return at once when nothing is pending. A blocking one could
        // sleep past the deadline while no event arrives. The 1 ms pause below keeps the polling
        // from taking a whole processor core.
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    return true;
}

// The open toplevels of a GTK type other than `except`.
std::vector<GtkWindow*> toplevels_of(GType type) {
    std::vector<GtkWindow*> out;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next) {
        auto* w = GTK_WINDOW(l->data);
        // The type check accepts derived types, so GTK_TYPE_DIALOG finds message boxes and file
        // choosers alike. Hidden windows are left out: a dialog that is hidden but not yet
        // finalized counts as gone.
        if (G_TYPE_CHECK_INSTANCE_TYPE(w, type) && gtk_widget_get_visible(GTK_WIDGET(w))) out.push_back(w);
    }
    // This frees the list alone. The windows are borrowed, so a pointer in the result holds just
    // as long as its window does.
    g_list_free(all);
    return out;
}

// What a dialog answered. The store outlives the test's locals: a provider
// torn down after a failed assertion still answers into it.
struct Answers {
    std::shared_ptr<std::vector<Answer>> store = std::make_shared<std::vector<Answer>>();
    std::vector<Answer>& got = *store;
    std::function<void(Answer)> sink() {
        // The lambda holds its own share of the vector and not a pointer to this struct, so it may
        // be called after the struct is gone. Several sinks taken from one struct append to the
        // same vector in the order the answers come.
        return [store = store](Answer a) { store->push_back(std::move(a)); };
    }
};

// Gives each test a visible parent window and a provider that knows it under the label "console".
// The parent may be destroyed in the middle of a test, so its state is tracked in parent_alive and
// not read from the pointer, which stays non-null.
class GtkDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        // Set again here and not just by the initializer, because one test calls TearDown and
        // SetUp itself to get a new parent between its cases.
        parent_alive = true;
        parent = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        // GTK keeps its own reference to a toplevel and drops it on destroy. This extra one keeps
        // the pointer valid after gtk_widget_destroy until TearDown releases it.
        g_object_ref_sink(parent);
        gtk_window_set_title(GTK_WINDOW(parent), "Console");
        gtk_widget_show_all(parent);
        // The lookup reads parent_alive when it is called, so the provider gets null for an
        // unknown label and also once the parent is destroyed. It captures the fixture, which
        // therefore has to outlive the provider.
        provider = make_dialogs([this](std::string_view label) -> GtkWindow* {
            return label == "console" && parent_alive ? GTK_WINDOW(parent) : nullptr;
        });
    }
    void TearDown() override {
        // The provider goes first, while the lookup and the parent window it may hand out still
        // exist. The reference taken in SetUp is released whether or not the parent was destroyed
        // earlier, and the last step gives closing dialogs up to two seconds to vanish before the
        // next test counts windows.
        provider.reset();
        if (parent_alive) gtk_widget_destroy(parent);
        g_object_unref(parent);
        spin_until([] { return toplevels_of(GTK_TYPE_DIALOG).empty(); }, std::chrono::seconds(2));
    }
    void destroy_parent() {
        // Cleared before the destroy, so a lookup made from a handler that runs during the
        // destruction already gets null and not a dying window.
        parent_alive = false;
        gtk_widget_destroy(parent);
    }

    GtkWidget* parent = nullptr;
    bool parent_alive = true;
    std::unique_ptr<DialogProvider> provider;
};

TEST_F(GtkDialogs, ConfirmLeavesTheLoopRunningAndAnswersFromItsButtons) {
    struct Case {
        const char* what;
        int response;
        bool want;
    };
    // Three ways to end the question: of these just OK means true. Closing the window arrives as
    // GTK_RESPONSE_DELETE_EVENT and has to count as a refusal, the same as Cancel.
    const std::vector<Case> cases{
        {"OK", GTK_RESPONSE_OK, true},
        {"Cancel", GTK_RESPONSE_CANCEL, false},
        {"closed by the window manager", GTK_RESPONSE_DELETE_EVENT, false},
    };
    for (const auto& c : cases) {
        Answers answers;
        provider->confirm("console", "Delete this song?", answers.sink());
        // Shown without a nested loop: the call has returned, unanswered.
        EXPECT_TRUE(answers.got.empty()) << c.what;

        int ticks = 0;
        // The ticker proves that the loop still serves other sources. The comma expression counts
        // first and then returns G_SOURCE_CONTINUE, which keeps the timer alive; five ticks at 20
        // ms take about 100 ms. It writes to a local of this round, so it is removed before the
        // round ends.
        guint ticker = g_timeout_add(
            20, [](gpointer n) -> gboolean { return ++*static_cast<int*>(n), G_SOURCE_CONTINUE; }, &ticks);
        ASSERT_TRUE(spin_until([] { return !toplevels_of(GTK_TYPE_MESSAGE_DIALOG).empty(); })) << c.what;
        auto boxes = toplevels_of(GTK_TYPE_MESSAGE_DIALOG);
        // Exactly one box also shows that the dialog of the previous case has gone, so boxes[0] is
        // the one just opened.
        ASSERT_EQ(boxes.size(), 1u) << c.what;
        EXPECT_EQ(gtk_window_get_transient_for(boxes[0]), GTK_WINDOW(parent)) << c.what;
        EXPECT_TRUE(gtk_window_get_modal(boxes[0])) << c.what;
        gchar* text = nullptr;
        // g_object_get hands back a copy of the string property, which the caller has to free.
        g_object_get(boxes[0], "text", &text, nullptr);
        EXPECT_STREQ(text, "Delete this song?");
        g_free(text);

        // Work posted to the loop runs while the question is open.
        ASSERT_TRUE(spin_until([&] { return ticks >= 5; })) << c.what;
        EXPECT_TRUE(answers.got.empty()) << c.what;

        struct Press {
            GtkDialog* box;
            int response;
        } press{GTK_DIALOG(boxes[0]), c.response};
        // The response is sent from a timer, so it arrives through the running loop as a click
        // would. The pointer to the local press stays valid because the loop is run from this same
        // scope until the answer is in. G_SOURCE_REMOVE makes the timer fire once, so it needs no
        // g_source_remove.
        g_timeout_add(
            30,
            [](gpointer p) -> gboolean {
                auto* pr = static_cast<Press*>(p);
                gtk_dialog_response(pr->box, pr->response);
                return G_SOURCE_REMOVE;
            },
            &press);
        ASSERT_TRUE(spin_until([&] { return !answers.got.empty(); })) << c.what;
        g_source_remove(ticker);
        // The condition cannot hold, so this simply runs the loop for 100 ms. A second answer sent
        // late by the closing dialog would land in the store and fail the size check that follows.
        spin_until([] { return false; }, std::chrono::milliseconds(100));
        ASSERT_EQ(answers.got.size(), 1u) << c.what;
        // A refusal is a successful answer with the value false, not an error, so ok is expected
        // in the Cancel and close cases too.
        EXPECT_TRUE(answers.got[0].ok);
        EXPECT_EQ(answers.got[0].value, c.want) << c.what;
        EXPECT_TRUE(toplevels_of(GTK_TYPE_MESSAGE_DIALOG).empty()) << c.what;
    }
}

TEST_F(GtkDialogs, MessageAnswersNullWhenClosed) {
    Answers answers;
    provider->message("console", "Saved.", answers.sink());
    ASSERT_TRUE(spin_until([] { return !toplevels_of(GTK_TYPE_MESSAGE_DIALOG).empty(); }));
    EXPECT_TRUE(answers.got.empty());
    gtk_dialog_response(GTK_DIALOG(toplevels_of(GTK_TYPE_MESSAGE_DIALOG)[0]), GTK_RESPONSE_OK);
    // There is no waiting here: gtk_dialog_response emits its signal synchronously, so the answer
    // has to be stored by the time the call returns.
    ASSERT_EQ(answers.got.size(), 1u);
    EXPECT_TRUE(answers.got[0].value.is_null());
}

TEST_F(GtkDialogs, ACallerWindowThatGoesAnswersCancelledOnce) {
    struct Case {
        const char* what;
        // The provider comes in as a parameter because it is replaced between the cases; a
        // captured one would be stale in the second round.
        std::function<void(DialogProvider&, std::function<void(Answer)>)> show;
        GType type;
        nlohmann::ordered_json want;
    };
    // What "cancelled" looks like depends on the dialog: false for a question, null for a file
    // chooser.
    const std::vector<Case> cases{
        {"confirm", [](DialogProvider& p, auto done) { p.confirm("console", "Sure?", std::move(done)); },
         GTK_TYPE_MESSAGE_DIALOG, false},
        {"open", [](DialogProvider& p, auto done) { p.open("console", {{"title", "Add"}}, std::move(done)); },
         GTK_TYPE_FILE_CHOOSER_DIALOG, nullptr},
    };
    for (const auto& c : cases) {
        // The first case leaves the parent destroyed, so the second one needs a new window and
        // provider. In the first round the parent is alive and this is skipped.
        if (!parent_alive) {
            TearDown();
            SetUp();
        }
        Answers answers;
        c.show(*provider, answers.sink());
        ASSERT_TRUE(spin_until([&] { return !toplevels_of(c.type).empty(); })) << c.what;
        destroy_parent();
        // The result is not checked here, since the window list is asserted again below. The extra
        // 100 ms after it would reveal a second answer, for example one from the response and
        // another from the destruction.
        spin_until([&] { return toplevels_of(c.type).empty(); });
        spin_until([] { return false; }, std::chrono::milliseconds(100));
        ASSERT_EQ(answers.got.size(), 1u) << c.what;
        EXPECT_EQ(answers.got[0].value, c.want) << c.what;
        EXPECT_TRUE(toplevels_of(c.type).empty()) << c.what;
    }
}

TEST_F(GtkDialogs, TheProviderGoingAnswersWhatIsStillOpen) {
    Answers answers;
    provider->confirm("console", "Still there?", answers.sink());
    provider->save("console", {{"title", "Export"}}, answers.sink());
    ASSERT_TRUE(spin_until([] { return !toplevels_of(GTK_TYPE_FILE_CHOOSER_DIALOG).empty(); }));
    provider.reset();
    // Both answers are expected without running the loop again, so they have to be given during
    // the reset itself. They come in the order the dialogs were opened: false for the question,
    // then null for the save.
    ASSERT_EQ(answers.got.size(), 2u);
    EXPECT_EQ(answers.got[0].value, false);
    EXPECT_TRUE(answers.got[1].value.is_null());
}

TEST_F(GtkDialogs, OpenAndSaveAnswerTheChosenPaths) {
    // The process id in the name keeps test runs that go on at the same time out of each other's
    // folder.
    const auto dir = std::filesystem::temp_directory_path() / ("kvr-dialogs-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // The space and the capital extension are deliberate input: the path has to come back
    // unescaped, and the filter made from "mp4" has to match "MP4".
    const auto a = dir / "a clip.MP4";
    const auto b = dir / "b.mov";
    std::ofstream(a) << "x";
    std::ofstream(b) << "x";
    std::ofstream(dir / "c.mp3") << "x";

    // Open several, with the pages' filters.
    Answers opened;
    provider->open("console",
                   {{"title", "Add media"},
                    {"multiple", true},
                    {"defaultPath", dir.string()},
                    {"filters", {{{"name", "Video"}, {"extensions", {"mp4", "mov"}}}}}},
                   opened.sink());
    ASSERT_TRUE(spin_until([] { return !toplevels_of(GTK_TYPE_FILE_CHOOSER_DIALOG).empty(); }));
    auto* chooser = GTK_FILE_CHOOSER(toplevels_of(GTK_TYPE_FILE_CHOOSER_DIALOG)[0]);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), "Add media");
    EXPECT_TRUE(gtk_file_chooser_get_select_multiple(chooser));
    GSList* filters = gtk_file_chooser_list_filters(chooser);
    ASSERT_EQ(g_slist_length(filters), 1u);
    GtkFileFilter* video = GTK_FILE_FILTER(filters->data);
    // Frees the list but not its filters, which belong to the chooser, so video stays usable while
    // the dialog is open.
    g_slist_free(filters);
    EXPECT_STREQ(gtk_file_filter_get_name(video), "Video");
    // The last name has no dot: "mp4" alone is a file name without an extension, so a filter for
    // that extension must not show it.
    for (const auto& [name, shown] : std::vector<std::pair<std::string, bool>>{
             {"a clip.MP4", true}, {"b.mov", true}, {"c.mp3", false}, {"mp4", false}}) {
        GtkFileFilterInfo info{};
        // contains tells the filter which fields of the struct are filled in. Here that is the
        // display name alone, so the match rests on the name and no MIME type.
        info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
        info.display_name = name.c_str();
        EXPECT_EQ(gtk_file_filter_filter(video, &info) != FALSE, shown) << name;
    }
    // The chooser starts in the folder the page named; pick both files once it has listed it.
    ASSERT_TRUE(spin_until([&] {
        // The chooser changes folder asynchronously and may report null at first, so null counts
        // as not there yet. The returned string is a copy to be freed.
        gchar* folder = gtk_file_chooser_get_current_folder(chooser);
        const bool there = folder && dir == folder;
        g_free(folder);
        return there;
    }));
    auto selected = [&] {
        GSList* sel = gtk_file_chooser_get_filenames(chooser);
        const auto n = g_slist_length(sel);
        g_slist_free_full(sel, g_free);
        return n;
    };
    // The folder is listed in the background, and selecting before the rows exist picks too few of
    // them. So each attempt selects again, runs the loop for 50 ms and counts; a count of two out
    // of the three files shows that the sound file is filtered out.
    ASSERT_TRUE(spin_until([&] {
        // Everything the filter shows: the two videos, not the sound file.
        gtk_file_chooser_select_all(chooser);
        spin_until([] { return false; }, std::chrono::milliseconds(50));
        return selected() == 2;
    }));
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    ASSERT_TRUE(spin_until([&] { return !opened.got.empty(); }));
    ASSERT_TRUE(opened.got[0].ok) << opened.got[0].error;
    auto paths = opened.got[0].value.get<std::vector<std::string>>();
    // Sorted so that the comparison does not depend on the order in which the chooser lists its
    // selection.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{a.string(), b.string()}));

    // Save with a default file name in a folder.
    Answers saved;
    // The default path names a file that does not exist yet. It has to be split: "service.kvs"
    // becomes the proposed name and the rest the starting folder, which are checked separately
    // below.
    provider->save("console", {{"title", "Export"}, {"defaultPath", (dir / "service.kvs").string()}}, saved.sink());
    ASSERT_TRUE(spin_until([] { return !toplevels_of(GTK_TYPE_FILE_CHOOSER_DIALOG).empty(); }));
    auto* save_chooser = GTK_FILE_CHOOSER(toplevels_of(GTK_TYPE_FILE_CHOOSER_DIALOG)[0]);
    gchar* name = gtk_file_chooser_get_current_name(save_chooser);
    EXPECT_STREQ(name, "service.kvs");
    g_free(name);
    // The response waits for the folder because the chosen path is put together from the current
    // folder and the typed name.
    ASSERT_TRUE(spin_until([&] {
        gchar* folder = gtk_file_chooser_get_current_folder(save_chooser);
        const bool there = folder && dir == folder;
        g_free(folder);
        return there;
    }));
    gtk_dialog_response(GTK_DIALOG(save_chooser), GTK_RESPONSE_ACCEPT);
    ASSERT_TRUE(spin_until([&] { return !saved.got.empty(); }));
    ASSERT_TRUE(saved.got[0].ok) << saved.got[0].error;
    // Save answers one plain string, where open with several files answers an array.
    EXPECT_EQ(saved.got[0].value, (dir / "service.kvs").string());
    std::filesystem::remove_all(dir);
}

TEST(AcceptRules, ExtensionsIgnoreCaseAndMimeTypesStayOtherTokensGo) {
    const AcceptRules r = accept_rules(" .txt,.SNG , text/Plain,application/json,word,.,/x,image/*,");
    EXPECT_EQ(r.patterns, (std::vector<std::string>{"*.[tT][xX][tT]", "*.[sS][nN][gG]"}));
    EXPECT_EQ(r.mime_types, (std::vector<std::string>{"text/plain", "application/json", "image/*"}));
    EXPECT_TRUE(accept_rules("").empty());
}

// Asks a filter about one file by name and MIME type together. Both are flagged as present, so a
// rule of either kind can match.
bool shows(GtkFileFilter* filter, const std::string& name, const char* mime) {
    GtkFileFilterInfo info{};
    info.contains = GtkFileFilterFlags(GTK_FILE_FILTER_DISPLAY_NAME | GTK_FILE_FILTER_MIME_TYPE);
    info.display_name = name.c_str();
    info.mime_type = mime;
    return gtk_file_filter_filter(filter, &info) != FALSE;
}

// A page's file field: what its accept list names is shown first, every file
// (song files often have no extension) as the second choice; the chosen
// paths, or nothing on cancel, go back to the web view.
TEST_F(GtkDialogs, PageFileFieldsOfferTheirTypedFilesAndAllFiles) {
    const auto dir = std::filesystem::temp_directory_path() / ("kvr-page-chooser-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto bare = dir / "Be Thou My Vision";
    std::ofstream(bare) << "<song/>";
    std::ofstream(dir / "hymn.xml") << "<song/>";

    // The web view's own filter knows only the MIME types of the list.
    GtkFileFilter* typed = gtk_file_filter_new();
    // Takes a reference for the test, because the same filter is handed to two choosers in turn
    // and has to survive the first one closing.
    g_object_ref_sink(typed);
    gtk_file_filter_add_mime_type(typed, "application/xml");
    using Chosen = std::optional<std::vector<std::string>>;
    // A value holds the chosen paths and an empty optional means cancelled. The three choosers
    // below share this vector, so its size tells which of them have answered.
    auto got = std::make_shared<std::vector<Chosen>>();
    auto sink = [got](Chosen c) { got->push_back(std::move(c)); };
    auto open_chooser = [](int skip = 0) {
        return spin_until([&] { return static_cast<int>(toplevels_of(GTK_TYPE_FILE_CHOOSER_DIALOG).size()) > skip; });
    };
    auto filters_of = [](GtkFileChooser* chooser) {
        GSList* list = gtk_file_chooser_list_filters(chooser);
        std::vector<GtkFileFilter*> out;
        for (GSList* l = list; l; l = l->next) out.push_back(GTK_FILE_FILTER(l->data));
        g_slist_free(list);
        return out;
    };

    // The page's whole list known: its extensions and MIME types.
    choose_page_files(GTK_WINDOW(parent), accept_rules(".vpagd,.sng,application/xml"), typed, true, sink);
    ASSERT_TRUE(open_chooser());
    auto* chooser = GTK_FILE_CHOOSER(toplevels_of(GTK_TYPE_FILE_CHOOSER_DIALOG)[0]);
    EXPECT_TRUE(gtk_file_chooser_get_select_multiple(chooser));
    auto filters = filters_of(chooser);
    ASSERT_EQ(filters.size(), 2u);
    GtkFileFilter* supported = filters[0];
    GtkFileFilter* all = filters[1];
    EXPECT_STREQ(gtk_file_filter_get_name(supported), "Supported files");
    EXPECT_STREQ(gtk_file_filter_get_name(all), "All files");
    EXPECT_EQ(gtk_file_chooser_get_filter(chooser), supported);
    // The first two match by extension, ignoring case, although their MIME type is the generic
    // one. "hymn.xml" matches by type alone, as .xml is not in the list. The song without an
    // extension matches neither way and appears just under the second filter.
    for (const auto& [name, mime, typed_shows] : std::vector<std::tuple<std::string, const char*, bool>>{
             {"Book.VPAGD", "application/octet-stream", true},
             {"a.sng", "application/octet-stream", true},
             {"hymn.xml", "application/xml", true},
             {"Be Thou My Vision", "application/octet-stream", false}}) {
        EXPECT_EQ(shows(supported, name, mime), typed_shows) << name;
        EXPECT_TRUE(shows(all, name, mime)) << name;
    }

    // The file without an extension, chosen under "All files".
    gtk_file_chooser_set_filter(chooser, all);
    gtk_file_chooser_set_current_folder(chooser, dir.c_str());
    // The selection is repeated because it takes effect once the folder has been listed. It counts
    // as done when exactly one file is selected and it is the wanted one, so a leftover selection
    // cannot pass.
    ASSERT_TRUE(spin_until([&] {
        gtk_file_chooser_select_filename(chooser, bare.c_str());
        spin_until([] { return false; }, std::chrono::milliseconds(50));
        GSList* sel = gtk_file_chooser_get_filenames(chooser);
        const bool picked = sel && g_slist_length(sel) == 1 && bare == static_cast<const char*>(sel->data);
        g_slist_free_full(sel, g_free);
        return picked;
    }));
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    ASSERT_TRUE(spin_until([&] { return !got->empty(); }));
    ASSERT_TRUE(got->at(0).has_value());
    EXPECT_EQ(*got->at(0), (std::vector<std::string>{bare.string()}));

    // The list unknown: the web view's filter decides what is supported.
    choose_page_files(GTK_WINDOW(parent), AcceptRules{}, typed, false, sink);
    ASSERT_TRUE(open_chooser());
    auto* fallback = GTK_FILE_CHOOSER(toplevels_of(GTK_TYPE_FILE_CHOOSER_DIALOG)[0]);
    filters = filters_of(fallback);
    ASSERT_EQ(filters.size(), 2u);
    // The borrowed filter knows one MIME type, so the .sng file is refused here although the first
    // chooser showed it by its extension. The second filter still offers it.
    EXPECT_TRUE(shows(filters[0], "hymn.xml", "application/xml"));
    EXPECT_FALSE(shows(filters[0], "a.sng", "application/octet-stream"));
    EXPECT_TRUE(shows(filters[1], "a.sng", "application/octet-stream"));
    gtk_dialog_response(GTK_DIALOG(fallback), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(spin_until([&] { return got->size() == 2; }));
    // Cancelling gives an empty optional and not an empty list, so the two can be told apart.
    EXPECT_FALSE(got->at(1).has_value());

    // A field with no accept list offers every file and nothing else.
    choose_page_files(GTK_WINDOW(parent), AcceptRules{}, nullptr, false, sink);
    ASSERT_TRUE(open_chooser());
    auto* plain = GTK_FILE_CHOOSER(toplevels_of(GTK_TYPE_FILE_CHOOSER_DIALOG)[0]);
    EXPECT_FALSE(gtk_file_chooser_get_select_multiple(plain));
    EXPECT_TRUE(filters_of(plain).empty());
    gtk_dialog_response(GTK_DIALOG(plain), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(spin_until([&] { return got->size() == 3; }));

    g_object_unref(typed);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kelvara::host::gtk

// Fontconfig keeps its font caches until the process ends; the leak checker
// of the sanitizer build must not count them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

// Starts a private X server and points DISPLAY at it; answers its process id.
pid_t start_display() {
    // The pipe carries the display number from the server to this process. Its write end is
    // inherited through fork and exec, and its descriptor number is passed as text on the command
    // line.
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        // The server ends with this test, even when the test crashes.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // Silences the server's own messages. The display number is not affected, as it travels
        // over the pipe and not over standard output.
        const int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            dup2(devnull, STDOUT_FILENO);
            dup2(devnull, STDERR_FILENO);
        }
        // With -displayfd the server picks a free display itself and writes its number and a
        // newline once it is ready. That avoids clashes with other servers and makes the read
        // below double as the wait for startup.
        execl(KVR_XVFB_PATH, KVR_XVFB_PATH, "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten",
              "tcp", static_cast<char*>(nullptr));
        // Reached when exec fails. _exit skips the exit handlers and buffers copied from the
        // parent, and closing the pipe this way lets the parent see the end of the data.
        _exit(127);
    }
    // The parent has to give up its copy of the write end. While it stays open, the read below
    // would not end if the server died without sending a number.
    close(fds[1]);
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    // No digits means that the fork or the exec failed or the server quit early. Otherwise a line
    // "99" becomes the display ":99".
    if (number.empty()) return -1;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return pid;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The server has to be up and DISPLAY set before gtk_init_check, which connects to it. The
    // settings below also go into the environment before that call.
    const pid_t xvfb = start_display();
    if (xvfb <= 0) {
        std::fprintf(stderr, "cannot start Xvfb\n");
        return 1;
    }
    // No session services on the virtual display: keep GTK from looking for them.
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("GTK_USE_PORTAL", "0", 1);
    // Stays 1 when GTK cannot open the display, so a run without tests is reported as a failure.
    int rc = 1;
    if (gtk_init_check(&argc, &argv)) {
        rc = RUN_ALL_TESTS();
    } else {
        std::fprintf(stderr, "cannot open the virtual display\n");
    }
    // Done after a failed GTK start as well. Waiting for the server reaps it, so no zombie is left
    // while this process finishes.
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
    return rc;
}
