// The native dialogs of the desktop backend: file open and save choosers and
// message / question boxes. Each is shown without a nested main loop: the
// page's call is answered from the dialog's response, once, and also when the
// calling window goes away while its dialog is still open.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.hpp"

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkFileFilter GtkFileFilter;

namespace kelvara::host::gtk {

// The top-level window of a label, or nullptr when there is none.
using ParentLookup = std::function<GtkWindow*(std::string_view label)>;

// Main thread only, once GTK has been initialised. The options are those the
// pages pass: open {title, multiple, directory, defaultPath, filters}, save
// {title, defaultPath, filters}; filters are [{name, extensions}] with the
// extensions written without a dot.
std::unique_ptr<DialogProvider> make_dialogs(ParentLookup parent);

// The rules of an HTML accept list (".sng,.xml,text/plain"): extensions as
// name patterns that ignore letter case, MIME types as they are (lower case).
// Other tokens ("image/*" stays, a bare word goes) are dropped.
struct AcceptRules {
    std::vector<std::string> patterns;
    std::vector<std::string> mime_types;
    bool empty() const { return patterns.empty() && mime_types.empty(); }
};
AcceptRules accept_rules(std::string_view accept);

// The chooser of a page's file field: the files its accept list names are
// shown first ("Supported files"), and "All files" is a second choice, as
// song files often have no extension at all. The list's `rules` are used
// when known; otherwise the web view's own `typed` filter (MIME types only)
// decides; with neither, every file is shown. `done` gets the chosen paths,
// or nothing when the user cancelled. Main thread only.
using PageFilesChosen = std::function<void(std::optional<std::vector<std::string>>)>;
void choose_page_files(GtkWindow* parent, const AcceptRules& rules, GtkFileFilter* typed, bool multiple,
                       PageFilesChosen done);

}  // namespace kelvara::host::gtk
