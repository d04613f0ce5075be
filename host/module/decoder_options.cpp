// The GSF input entry, which records the decoder objects it hands out, and the decoder options
// service that reaches them through those records.
#include "host/module/decoder_options.h"

#include "sdk/decoder_options.h"

namespace {

using gsf_input = input_wrapper_singletrack_t<input_gsf>;
using gsf_decoder_object = input_impl_interface_wrapper_t<gsf_input, input_decoder>;

// Returns nullptr for a null decoder without asking `from_decoder`. The methods below take nullptr
// from here as a refusal and return false.
input_gsf* gsf_of(input_decoder* decoder) {
  return decoder ? input_gsf::from_decoder(decoder) : nullptr;
}

// Each method finds the input first, checks its arguments next and forwards last, so false means
// that nothing was forwarded to the input.
class decoder_options_gsf : public decoder_options {
 public:
  bool set_channel_mask(input_decoder* decoder, uint32_t mask) override {
    input_gsf* gsf = gsf_of(decoder);
    if (!gsf) return false;
    gsf->set_channel_mask(mask);
    return true;
  }
  bool set_track_rate(input_decoder* decoder, uint32_t frames_per_second) override {
    input_gsf* gsf = gsf_of(decoder);
    // Both limits are accepted: 8000 passes and 7999 does not. The upper limit also keeps the
    // value within `int32_t`, so the cast below cannot change it.
    if (!gsf || frames_per_second < 8000 || frames_per_second > 192000) return false;
    gsf->set_track_rate(int32_t(frames_per_second));
    return true;
  }
  bool set_free_run(input_decoder* decoder, bool free_run) override {
    input_gsf* gsf = gsf_of(decoder);
    if (!gsf) return false;
    gsf->set_free_run(free_run);
    return true;
  }
  bool set_length(input_decoder* decoder, int32_t length_ms, int32_t fade_ms) override {
    input_gsf* gsf = gsf_of(decoder);
    // Zero is allowed for either time; only negative values are refused, before the input sees
    // them.
    if (!gsf || length_ms < 0 || fade_ms < 0) return false;
    gsf->set_length(length_ms, fade_ms);
    return true;
  }
  bool get_levels(input_decoder* decoder, float levels[6]) override {
    input_gsf* gsf = gsf_of(decoder);
    if (!gsf) return false;
    gsf->get_levels(levels);
    return true;
  }
};

service_factory_single_t<decoder_options_gsf> g_decoder_options_factory;

class decoder_end_gsf : public decoder_end {
 public:
  // On false, `out` keeps whatever the caller had in it.
  bool get_end(input_decoder* decoder, decoder_end_info& out) override {
    input_gsf* gsf = gsf_of(decoder);
    if (!gsf) return false;
    gsf->get_end(out.length_frames, out.end_frame);
    return true;
  }
};

service_factory_single_t<decoder_end_gsf> g_decoder_end_factory;

}  // namespace

// The base class has to run first, because it fills `out` with the object that `attach` is then
// called on. If it throws, nothing is attached and the exception goes on to the host.
void input_entry_gsf::open_for_decoding(service_ptr_t<input_decoder>& out, file_ptr f,
                                        const char* path, abort_callback& abort) {
  input_entry_impl_t<gsf_input>::open_for_decoding(out, f, path, abort);
  // The entry made this object itself, so its type is known.
  static_cast<gsf_decoder_object*>(out.get_ptr())->instance().attach(out.get_ptr());
}
