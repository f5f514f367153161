/*
 * Shows native GTK file choosers and message boxes and hands each result to a callback, for calls
 * from a page and for a page's own file fields. For the calls, Dialogs records each open dialog as
 * a Pending, connects the GTK signals to it, and returns at once. Responses, a destroyed box or
 * parent, and the destructor all meet in finish, which removes the record before it answers.
 * File-field choosers take a separate path: accept_rules turns the accept text into filter rules,
 * and choose_page_files gives the signal handler a record that frees itself on response.
 */
#include "host/gtk/gtk_dialogs.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvara::host::gtk {

namespace {

using nlohmann::json;

// Gives an empty string when options is no object, or the key is absent or holds another type.
// Callers treat empty as "not set", so a wrongly typed title falls back to the default one.
std::string text_option(const json& options, const char* key) {
    if (!options.is_object()) return {};
    auto it = options.find(key);
    return it != options.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only a JSON true counts; 1 or "true" reads as false.
bool flag_option(const json& options, const char* key) {
    if (!options.is_object()) return false;
    auto it = options.find(key);
    return it != options.end() && it->is_boolean() && it->get<bool>();
}

// "mp4" becomes "*.[mM][pP]4": the filter ignores letter case, as "MOV" files
// from a camera must still show. Glob characters in an extension match
// themselves.
std::string pattern_of(std::string_view ext) {
    // Takes the extension with or without its dot, since dialog options may give "mp4" while
    // accept lists give ".mp4". A lone "." becomes empty and so matches everything.
    if (ext.starts_with('.')) ext.remove_prefix(1);
    if (ext.empty() || ext == "*") return "*";
    std::string p = "*.";
    for (char c : ext) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            // ASCII letters differ only in bit 0x20: 'P' (0x50) becomes 'p' (0x70), and
            // subtracting 32 gives 'P' back, so both go in the bracket as "[pP]".
            const char lower = static_cast<char>(c | 0x20);
            p += '[';
            p += lower;
            p += static_cast<char>(lower - ('a' - 'A'));
            p += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
            // Inside brackets a star is an ordinary character: "c*" becomes "*.[cC][*]".
            p += '[';
            p += c;
            p += ']';
        } else {
            // Digits, inner dots and the bytes of non-ASCII letters pass unchanged, so "tar.gz"
            // gives "*.[tT][aA][rR].[gG][zZ]" and accented letters stay case-sensitive.
            p += c;
        }
    }
    return p;
}

void add_filters(GtkFileChooser* chooser, const json& options) {
    if (!options.is_object()) return;
    auto it = options.find("filters");
    if (it == options.end() || !it->is_array()) return;
    for (const json& f : *it) {
        // A malformed entry is skipped and the others still apply.
        if (!f.is_object()) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        const std::string name = text_option(f, "name");
        if (!name.empty()) gtk_file_filter_set_name(filter, name.c_str());
        bool any = false;
        if (auto e = f.find("extensions"); e != f.end() && e->is_array()) {
            for (const json& ext : *e) {
                if (!ext.is_string()) continue;
                gtk_file_filter_add_pattern(filter, pattern_of(ext.get<std::string>()).c_str());
                any = true;
            }
        }
        // A GTK filter without rules matches nothing, so an entry with no usable extension would
        // otherwise leave the user with an empty list.
        if (!any) gtk_file_filter_add_pattern(filter, "*");
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
}

// Where the chooser starts: a folder opens as the current folder; a file path
// (save) fills in the folder and the name; a bare name (save) only the name.
void apply_default_path(GtkFileChooser* chooser, const std::string& path, bool save) {
    if (path.empty()) return;
    if (g_path_is_absolute(path.c_str())) {
        // This test comes first: otherwise, when saving, an existing folder "/data/out" would be
        // split into the folder "/data" and the file name "out".
        if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
            gtk_file_chooser_set_current_folder(chooser, path.c_str());
            return;
        }
        gchar* dir = g_path_get_dirname(path.c_str());
        // The folder part is used only if it exists. For "/data/clip.mp4" in a save, the chooser
        // opens in "/data" with "clip.mp4" filled in; without "/data" only the name is filled in.
        if (g_file_test(dir, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, dir);
        g_free(dir);
        gchar* base = g_path_get_basename(path.c_str());
        if (save) {
            // When opening, a file can be preselected only if it exists; a save name may be new.
            gtk_file_chooser_set_current_name(chooser, base);
        } else if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
            gtk_file_chooser_set_filename(chooser, path.c_str());
        }
        g_free(base);
        return;
    }
    if (save) {
        // Only the last part of a relative path is kept, so "a/b.mp4" suggests "b.mp4". An open
        // dialog ignores relative paths.
        gchar* base = g_path_get_basename(path.c_str());
        gtk_file_chooser_set_current_name(chooser, base);
        g_free(base);
    }
}

// A path the page can take: JSON text is UTF-8, and a name that is not cannot
// be handed over without changing which file it names.
Result<std::string> page_path(const char* filename) {
    if (filename == nullptr) return Err{"no file was chosen"};
    if (!g_utf8_validate(filename, -1, nullptr)) return Err{"path contains invalid UTF-8 characters"};
    return std::string(filename);
}

enum class Kind { Open, Save, Message, Confirm };

class Dialogs;

// One open dialog and the call waiting for it.
struct Pending {
    // The signal handlers are static and receive only the Pending, so this is their way back to
    // finish.
    Dialogs* owner = nullptr;
    Kind kind = Kind::Message;
    bool multiple = false;
    std::function<void(Answer)> done;
    GtkWidget* box = nullptr;                  // message and confirm
    GtkFileChooserNative* chooser = nullptr;  // open and save
    // The reference keeps the widget valid until finish has disconnected the handler below from
    // it. Null when the dialog has no parent; parent_destroy then has no meaning.
    GtkWidget* parent = nullptr;              // held with a reference while open
    gulong parent_destroy = 0;
    gulong box_destroy = 0;
};

// Cancelling is a successful answer, not a failure: false for a confirm, null for the other kinds.
Answer cancelled(Kind kind) {
    return kind == Kind::Confirm ? Answer::success(false) : Answer::success(nullptr);
}

// Owns the records of open dialogs. GTK holds raw Pending pointers as signal data; these stay
// valid while the vector grows, because only the unique_ptrs move, not the records.
class Dialogs final : public DialogProvider {
public:
    explicit Dialogs(ParentLookup parent) : parent_(std::move(parent)) {}

    ~Dialogs() override {
        // The application is ending: every call still waiting gets its
        // "cancelled" answer and its dialog goes.
        while (!pending_.empty()) {
            Pending* p = pending_.front().get();
            // finish erases the front entry before it calls back, so each pass takes a new front
            // and the loop ends when none is left.
            finish(p, cancelled(p->kind));
        }
    }

    void open(std::string_view window, const json& options, std::function<void(Answer)> done) override {
        const bool directory = flag_option(options, "directory");
        const bool multiple = flag_option(options, "multiple");
        std::string title = text_option(options, "title");
        if (title.empty()) title = directory ? "Choose a folder" : "Open";
        auto action = directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
        GtkWindow* parent = parent_ ? parent_(window) : nullptr;
        GtkFileChooserNative* chooser =
            gtk_file_chooser_native_new(title.c_str(), parent, action, nullptr, nullptr);
        auto* fc = GTK_FILE_CHOOSER(chooser);
        gtk_file_chooser_set_select_multiple(fc, multiple);
        gtk_file_chooser_set_local_only(fc, TRUE);
        // Name patterns apply to files, so a folder chooser gets none.
        if (!directory) add_filters(fc, options);
        apply_default_path(fc, text_option(options, "defaultPath"), false);
        show_chooser(chooser, parent, Kind::Open, multiple, std::move(done));
    }

    void save(std::string_view window, const json& options, std::function<void(Answer)> done) override {
        std::string title = text_option(options, "title");
        if (title.empty()) title = "Save";
        GtkWindow* parent = parent_ ? parent_(window) : nullptr;
        GtkFileChooserNative* chooser =
            gtk_file_chooser_native_new(title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
        auto* fc = GTK_FILE_CHOOSER(chooser);
        // Asks the chooser to confirm before an existing file is accepted, so no such question is
        // put here.
        gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
        gtk_file_chooser_set_local_only(fc, TRUE);
        add_filters(fc, options);
        apply_default_path(fc, text_option(options, "defaultPath"), true);
        show_chooser(chooser, parent, Kind::Save, false, std::move(done));
    }

    void message(std::string_view window, std::string_view text, std::function<void(Answer)> done) override {
        show_box(window, text, Kind::Message, std::move(done));
    }

    void confirm(std::string_view window, std::string_view text, std::function<void(Answer)> done) override {
        show_box(window, text, Kind::Confirm, std::move(done));
    }

private:
    // Stores the record and returns a pointer to it, valid until finish. The parent's "destroy" is
    // watched for both sorts of dialog, so a call is still answered when its window goes away
    // first.
    Pending* track(GtkWindow* parent, Kind kind, std::function<void(Answer)> done) {
        auto owned = std::make_unique<Pending>();
        Pending* p = owned.get();
        p->owner = this;
        p->kind = kind;
        p->done = std::move(done);
        if (parent) {
            p->parent = GTK_WIDGET(parent);
            g_object_ref(p->parent);
            p->parent_destroy = g_signal_connect(p->parent, "destroy", G_CALLBACK(&Dialogs::on_parent_destroy), p);
        }
        pending_.push_back(std::move(owned));
        return p;
    }

    void show_chooser(GtkFileChooserNative* chooser, GtkWindow* parent, Kind kind, bool multiple,
                      std::function<void(Answer)> done) {
        // Modal only with a parent: there is no window to block otherwise.
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), parent != nullptr);
        Pending* p = track(parent, kind, std::move(done));
        // The record takes over the reference from gtk_file_chooser_native_new. GTK does not own
        // native dialogs, so finish must release it.
        p->chooser = chooser;
        p->multiple = multiple;
        g_signal_connect(chooser, "response", G_CALLBACK(&Dialogs::on_chooser_response), p);
        // Returns at once; the answer comes with "response".
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    }

    void show_box(std::string_view window, std::string_view text, Kind kind, std::function<void(Answer)> done) {
        GtkWindow* parent = parent_ ? parent_(window) : nullptr;
        // A string_view need not end in a null character, which the C call below requires. The
        // text goes through "%s" so that a percent sign in it is not read as a format.
        const std::string body(text);
        GtkWidget* box = gtk_message_dialog_new(
            parent, parent ? GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT) : GtkDialogFlags(0),
            kind == Kind::Confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
            kind == Kind::Confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", body.c_str());
        // Null when neither an application name nor a program name has been set.
        const char* app_name = g_get_application_name();
        gtk_window_set_title(GTK_WINDOW(box), app_name ? app_name : "Kelvara");
        // Return accepts, as it does in the web view's own confirm.
        gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
        Pending* p = track(parent, kind, std::move(done));
        p->box = box;
        g_signal_connect(box, "response", G_CALLBACK(&Dialogs::on_box_response), p);
        // Catches a box that is destroyed without a response, for example together with its
        // parent. The id is kept so finish can disconnect it before destroying the box itself.
        p->box_destroy = g_signal_connect(box, "destroy", G_CALLBACK(&Dialogs::on_box_destroy), p);
        gtk_widget_show_all(box);
    }

    // Answers the call once, closes the dialog and forgets it. Later signals
    // of the same dialog find nothing to do.
    void finish(Pending* p, Answer answer) {
        // The pointer is only compared here, not followed, so an entry that is already gone simply
        // ends the call.
        auto it = std::find_if(pending_.begin(), pending_.end(), [p](const auto& o) { return o.get() == p; });
        if (it == pending_.end()) return;
        // The record leaves the list before any widget is touched. If closing the dialog leads
        // back here, the search fails and the call is not answered twice.
        std::unique_ptr<Pending> owned = std::move(*it);
        pending_.erase(it);
        if (p->parent) {
            g_signal_handler_disconnect(p->parent, p->parent_destroy);
            g_object_unref(p->parent);
        }
        if (p->box) {
            // Handlers go before the widget, so that destroying the box does not call
            // on_box_destroy.
            g_signal_handler_disconnect(p->box, p->box_destroy);
            g_signal_handlers_disconnect_by_data(p->box, p);
            // When finish was reached from the box's own "destroy", the box is already being torn
            // down and must not be destroyed again.
            if (!gtk_widget_in_destruction(p->box)) gtk_widget_destroy(p->box);
        }
        if (p->chooser) {
            g_signal_handlers_disconnect_by_data(p->chooser, p);
            gtk_native_dialog_hide(GTK_NATIVE_DIALOG(p->chooser));
            g_object_unref(p->chooser);
        }
        // The callback is moved out and run last, after the dialog is closed and the record freed,
        // so it can open another dialog without disturbing this one.
        auto done = std::move(p->done);
        owned.reset();
        if (done) done(std::move(answer));
    }

    static void on_box_response(GtkDialog*, gint response, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        // Only OK confirms. Cancel, Escape and the window's close button arrive as other response
        // codes and give false; a message answers null whichever it was.
        Answer a = p->kind == Kind::Confirm ? Answer::success(response == GTK_RESPONSE_OK) : Answer::success(nullptr);
        p->owner->finish(p, std::move(a));
    }

    static void on_box_destroy(GtkWidget*, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        p->owner->finish(p, cancelled(p->kind));
    }

    static void on_parent_destroy(GtkWidget*, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        p->owner->finish(p, cancelled(p->kind));
    }

    static void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        if (response != GTK_RESPONSE_ACCEPT) {
            p->owner->finish(p, cancelled(p->kind));
            return;
        }
        auto* fc = GTK_FILE_CHOOSER(dialog);
        if (p->multiple) {
            // With "multiple" the answer is an array even for a single file; otherwise it is a
            // plain string.
            nlohmann::ordered_json list = nlohmann::ordered_json::array();
            GSList* names = gtk_file_chooser_get_filenames(fc);
            std::optional<std::string> bad;
            for (GSList* n = names; n; n = n->next) {
                auto path = page_path(static_cast<const char*>(n->data));
                if (!path) {
                    // One unusable name fails the whole answer, rather than quietly dropping a
                    // file the user picked.
                    bad = path.error();
                    break;
                }
                list.push_back(std::move(path).value());
            }
            // Frees the names the loop did not reach as well. The list and the error hold their
            // own copies.
            g_slist_free_full(names, g_free);
            p->owner->finish(p, bad ? Answer::failure(*bad) : Answer::success(std::move(list)));
            return;
        }
        gchar* name = gtk_file_chooser_get_filename(fc);
        auto path = page_path(name);
        // page_path has copied the name by now, and g_free accepts the null that stands for no
        // file.
        g_free(name);
        p->owner->finish(p, path ? Answer::success(std::move(path).value()) : Answer::failure(path.error()));
    }

    // Asked anew for each dialog; an empty function or a null result means a dialog without a
    // parent.
    ParentLookup parent_;
    std::vector<std::unique_ptr<Pending>> pending_;  // in the order they were opened
};

// One open chooser of a page's file field.
struct PageChooser {
    GtkFileChooserNative* chooser = nullptr;
    PageFilesChosen done;
};

// Passes the question on to the web view's filter, which arrives as the callback's data.
gboolean typed_accepts(const GtkFileFilterInfo* info, gpointer typed) {
    return gtk_file_filter_filter(GTK_FILE_FILTER(typed), info);
}

void page_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    // Takes back the ownership that choose_page_files released to the signal, so the record is
    // freed on every way out.
    std::unique_ptr<PageChooser> p(static_cast<PageChooser*>(data));
    // Stays without a value on cancel, which lets the receiver tell cancelling from a list of
    // files.
    std::optional<std::vector<std::string>> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        chosen.emplace();
        GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        // These paths go on as raw bytes with no UTF-8 check, unlike those that become JSON in
        // Dialogs.
        for (GSList* n = names; n; n = n->next) chosen->emplace_back(static_cast<const char*>(n->data));
        g_slist_free_full(names, g_free);
    }
    // Must come before the record is freed, or a later response would be given a dangling pointer.
    g_signal_handlers_disconnect_by_data(dialog, data);
    gtk_native_dialog_hide(dialog);
    auto done = std::move(p->done);
    g_object_unref(p->chooser);
    p.reset();
    if (done) done(std::move(chosen));
}

}  // namespace

std::unique_ptr<DialogProvider> make_dialogs(ParentLookup parent) {
    return std::make_unique<Dialogs>(std::move(parent));
}

// Splits an accept list at its commas: ".MP4, image/PNG, foo" gives the pattern "*.[mM][pP]4" and
// the type "image/png", and drops "foo", which is neither.
AcceptRules accept_rules(std::string_view accept) {
    AcceptRules out;
    while (!accept.empty()) {
        const auto comma = accept.find(',');
        std::string_view token = accept.substr(0, comma);
        accept = comma == std::string_view::npos ? std::string_view() : accept.substr(comma + 1);
        while (!token.empty() && g_ascii_isspace(token.front())) token.remove_prefix(1);
        while (!token.empty() && g_ascii_isspace(token.back())) token.remove_suffix(1);
        // A lone "." is refused here, because pattern_of would turn it into "*" and let everything
        // through.
        if (token.size() > 1 && token.front() == '.') {
            out.patterns.push_back(pattern_of(token));
        } else if (const auto slash = token.find('/'); slash != std::string_view::npos && slash > 0 &&
                                                        slash + 1 < token.size()) {
            // Reached only with text on both sides of the slash, so "image/" and "/png" are
            // dropped. MIME types ignore letter case, hence the lowercase form.
            std::string mime(token);
            std::transform(mime.begin(), mime.end(), mime.begin(),
                           [](char c) { return static_cast<char>(g_ascii_tolower(c)); });
            out.mime_types.push_back(std::move(mime));
        }
    }
    return out;
}

// Parsed rules win over the web view's own filter, which is used only when there are none. With
// neither, the chooser shows every file without a filter menu.
void choose_page_files(GtkWindow* parent, const AcceptRules& rules, GtkFileFilter* typed, bool multiple,
                       PageFilesChosen done) {
    auto p = std::make_unique<PageChooser>();
    p->done = std::move(done);
    p->chooser = gtk_file_chooser_native_new(multiple ? "Choose files" : "Choose a file", parent,
                                             GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    auto* fc = GTK_FILE_CHOOSER(p->chooser);
    gtk_file_chooser_set_select_multiple(fc, multiple);
    gtk_file_chooser_set_local_only(fc, TRUE);
    if (!rules.empty() || typed) {
        GtkFileFilter* supported = gtk_file_filter_new();
        gtk_file_filter_set_name(supported, "Supported files");
        if (!rules.empty()) {
            for (const std::string& p : rules.patterns) gtk_file_filter_add_pattern(supported, p.c_str());
            for (const std::string& m : rules.mime_types) gtk_file_filter_add_mime_type(supported, m.c_str());
        } else {
            // The web view's filter is its own and stays unchanged; ours asks
            // it about every file.
            gtk_file_filter_add_custom(supported, gtk_file_filter_get_needed(typed), &typed_accepts,
                                       g_object_ref(typed), g_object_unref);
        }
        gtk_file_chooser_add_filter(fc, supported);  // takes the floating reference
        // A second choice, so a file the page did not list can still be picked.
        GtkFileFilter* all = gtk_file_filter_new();
        gtk_file_filter_set_name(all, "All files");
        gtk_file_filter_add_pattern(all, "*");
        gtk_file_chooser_add_filter(fc, all);
        // Starts with the narrower filter selected.
        gtk_file_chooser_set_filter(fc, supported);
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(p->chooser), parent != nullptr);
    // Copied out first because release() empties p, and the chooser is still needed to connect and
    // show it. From then on the response handler owns the record.
    GtkFileChooserNative* chooser = p->chooser;
    g_signal_connect(chooser, "response", G_CALLBACK(&page_chooser_response), p.release());
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace kelvara::host::gtk
