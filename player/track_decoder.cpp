// Decoding one track through the module.
#include "player/track_decoder.h"

#include <stdexcept>

#include "player/module_loader.h"

namespace player {

track_decoder::track_decoder(component_module& module, const std::string& path, unsigned flags,
                             abort_callback& abort)
    : path_(path) {
  service_ptr_t<input_entry> entry = module.input_for(path.c_str());
  if (!entry) throw std::runtime_error("Unsupported file type");
  entry->open_for_decoding(decoder_, file_ptr(), path.c_str(), abort);
  decoder_->get_info(0, info_, abort);
  decoder_->initialize(0, flags, abort);
}

bool track_decoder::next(audio_chunk& chunk, abort_callback& abort) {
  if (primed_) {
    primed_ = false;
    if (primed_has_block_) chunk = primed_block_;
    return primed_has_block_;
  }
  return decoder_->run(chunk, abort);
}

void track_decoder::seek(double seconds, abort_callback& abort) {
  primed_ = false;
  decoder_->seek(seconds, abort);
}

void track_decoder::prime(abort_callback& abort) {
  if (primed_) return;
  primed_has_block_ = decoder_->run(primed_block_, abort);
  primed_ = true;
}

std::string track_decoder::meta(const char* name) const {
  const char* value = info_.meta_get(name, 0);
  return value ? value : "";
}

}  // namespace player
