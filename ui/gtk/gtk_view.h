// The component's dialogs on GTK 3, in a module of their own (tolvane_gtk.so) that the
// component loads only when it first shows a window. Hosts that never open one, or that run
// another GTK in their process, never load GTK 3 through the component.
#pragma once

#include "sdk/dialog.h"

// The view module's one export: its dialog presenter (a static object). GTK starts on the
// first dialog; the presenter shows nothing when no display can be opened.
extern "C" dialog_presenter* tolvane_gtk_presenter();
using tolvane_gtk_presenter_t = dialog_presenter* (*)();
