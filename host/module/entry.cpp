// The module's only export: the host hands over its interface and gets the client object.
#include "sdk/component.h"

extern "C" foobar2000_client* foobar2000_get_interface(foobar2000_api* api, void* instance) {
  fb2k_module_attach(api, instance);
  return fb2k_module_client();
}
