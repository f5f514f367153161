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

// The chooser of a page's file field: the files its accept list names (the
// web view's `typed` filter, or nullptr when it names none) are shown first,
// and "All files" is a second choice, as song files often have no extension
// at all. `done` gets the chosen paths, or nothing when the user cancelled.
// Main thread only.
using PageFilesChosen = std::function<void(std::optional<std::vector<std::string>>)>;
void choose_page_files(GtkWindow* parent, GtkFileFilter* typed, bool multiple, PageFilesChosen done);

}  // namespace kelvara::host::gtk
