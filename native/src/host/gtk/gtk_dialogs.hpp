// The native dialogs of the desktop backend: file open and save choosers and
// message / question boxes. Each is shown without a nested main loop: the
// page's call is answered from the dialog's response, once, and also when the
// calling window goes away while its dialog is still open.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "host/host.hpp"

typedef struct _GtkWindow GtkWindow;

namespace kelvara::host::gtk {

// The top-level window of a label, or nullptr when there is none.
using ParentLookup = std::function<GtkWindow*(std::string_view label)>;

// Main thread only, once GTK has been initialised. The options are those the
// pages pass: open {title, multiple, directory, defaultPath, filters}, save
// {title, defaultPath, filters}; filters are [{name, extensions}] with the
// extensions written without a dot.
std::unique_ptr<DialogProvider> make_dialogs(ParentLookup parent);

}  // namespace kelvara::host::gtk
