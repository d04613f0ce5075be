// The decoder's settings with their GUIDs and first-start values.
#include "host/settings.h"

#include "host/settings_guids.h"

// Constructs the persistent settings, pairing a GUID with the value that holds until a stored one
// is loaded. Stored records are matched by GUID, so a variable can be renamed freely, but a
// changed GUID loses the user's stored value.
cfg_int_t<int> cfg_loop_forever(settings_guids::loop_forever, settings_defaults::loop_forever);
cfg_int_t<int> cfg_default_length(settings_guids::default_length, settings_defaults::default_length);
cfg_int_t<int> cfg_default_fade(settings_guids::default_fade, settings_defaults::default_fade);
cfg_int_t<int> cfg_skip_opening_silence(settings_guids::skip_opening_silence,
                                        settings_defaults::skip_opening_silence);
cfg_int_t<int> cfg_stop_on_silence(settings_guids::stop_on_silence, settings_defaults::stop_on_silence);
cfg_int_t<int> cfg_silence_seconds(settings_guids::silence_seconds, settings_defaults::silence_seconds);
cfg_int_t<int> cfg_interpolation(settings_guids::interpolation, settings_defaults::interpolation);
cfg_int_t<int> cfg_declick(settings_guids::declick, settings_defaults::declick);
