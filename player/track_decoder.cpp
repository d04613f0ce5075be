// Decoding one track through the module.
#include "player/track_decoder.h"

#include <stdexcept>

#include "player/module_loader.h"

namespace player {

// Opens the file, applies the setup, reads the tags and then starts the block reader. Each refused
// step throws, so a constructed object is ready for next().
track_decoder::track_decoder(component_module& module, const std::string& path, unsigned flags,
                             abort_callback& abort, const decode_setup& setup)
    : path_(path) {
  service_ptr_t<input_entry> entry = module.input_for(path.c_str());
  if (!entry) throw std::runtime_error("Unsupported file type");
  entry->open_for_decoding(decoder_, file_ptr(), path.c_str(), abort);
  // The options service is needed only when the setup departs from the defaults, so a module
  // without it can still decode plainly.
  if (setup.channel_mask || setup.live_channels || setup.track_rate != 44100 || setup.free_run ||
      setup.length) {
    module.for_each_service<decoder_options>([&](service_ptr_t<decoder_options> o) {
      if (!options_) options_ = o;
    });
    if (!options_) {
      throw std::runtime_error(module.path() +
                               " cannot mute channels, change rates or set lengths per track");
    }
    // live_channels without a mask requests all channels. That changes nothing audible, but finds
    // out now whether the decoder accepts masks, before set_channel_mask is used during playback.
    if ((setup.channel_mask || setup.live_channels) &&
        !options_->set_channel_mask(decoder_.get_ptr(),
                                    setup.channel_mask.value_or(decoder_channels_all))) {
      throw std::runtime_error("the decoder cannot mute channels of this file");
    }
    if (setup.track_rate != 44100 &&
        !options_->set_track_rate(decoder_.get_ptr(), setup.track_rate)) {
      throw std::runtime_error("the decoder cannot count track time at this rate");
    }
    if (setup.free_run && !options_->set_free_run(decoder_.get_ptr(), true)) {
      throw std::runtime_error("the decoder cannot play this file without end");
    }
    if (setup.length &&
        !options_->set_length(decoder_.get_ptr(), setup.length->first, setup.length->second)) {
      throw std::runtime_error("the decoder cannot take a length for this file");
    }
  }
  // Read after the setup, so the information is requested from a decoder that already has its
  // length and rate.
  decoder_->get_info(0, info_, abort);
  blocks_ = std::make_unique<track_blocks>(module, decoder_);
  blocks_->initialize(flags, abort);
}

bool track_decoder::next(audio_chunk& chunk, abort_callback& abort) {
  return blocks_->next(chunk, abort);
}

void track_decoder::seek(double seconds, abort_callback& abort) { blocks_->seek(seconds, abort); }

void track_decoder::prime(abort_callback& abort) { blocks_->prime(abort); }

// Does nothing if the constructor did not need the options service. Callers that change channels
// while playing should set live_channels. A refusal by the decoder is not reported.
void track_decoder::set_channel_mask(uint32_t mask) {
  if (options_) options_->set_channel_mask(decoder_.get_ptr(), mask);
}

// Returns the first value of the field as a copy; a missing field and an empty one look the same.
std::string track_decoder::meta(const char* name) const {
  const char* value = info_.meta_get(name, 0);
  return value ? value : "";
}

}  // namespace player
