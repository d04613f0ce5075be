// Template and control numbers of the component's two dialogs. A host that fills in a dialog
// itself (a command line without a window) finds the controls by these numbers.
#pragma once

namespace dialog_ids {

// The preferences page: a child dialog without caption.
constexpr unsigned preferences_template = 101;
constexpr unsigned loop_forever = 1000;          // check box
constexpr unsigned default_length = 1001;        // time text
constexpr unsigned default_fade = 1002;          // time text
constexpr unsigned skip_opening_silence = 1003;  // check box
constexpr unsigned stop_on_silence = 1004;       // check box
constexpr unsigned silence_seconds = 1005;       // unsigned decimal
constexpr unsigned interpolation = 1006;         // check box
constexpr unsigned declick = 1009;               // check box
constexpr unsigned picture = 1011;
constexpr unsigned project_link = 1012;
constexpr unsigned maker_link = 1013;

// The Edit length dialog: modal, with OK and Cancel.
constexpr unsigned length_template = 102;
constexpr unsigned ok = 1;
constexpr unsigned cancel = 2;
constexpr unsigned length = 1015;  // time text
constexpr unsigned fade = 1016;    // time text

}  // namespace dialog_ids
