// The GSF input entry: the SDK's single-track entry, plus a record of each decoder object it
// opens so that the decoder options service can find the object behind a host's pointer.
#pragma once

#include "host/input_gsf.h"
#include "sdk/input_impl.h"

class input_entry_gsf : public input_entry_impl_t<input_wrapper_singletrack_t<input_gsf>> {
 public:
  void open_for_decoding(service_ptr_t<input_decoder>& out, file_ptr f, const char* path,
                         abort_callback& abort) override;
};
