// This module's factory list and the host interface it was handed.
#include "sdk/service.h"

#include "sdk/component.h"

namespace {
service_factory_base* g_list_head = nullptr;
foobar2000_api* g_host_api = nullptr;
}  // namespace

service_factory_base::service_factory_base(const GUID& guid) : guid_(guid), next_(g_list_head) {
  g_list_head = this;
}

service_factory_base::~service_factory_base() {
  // Static factories go in reverse order of creation, so this one is normally the head.
  for (service_factory_base** p = &g_list_head; *p; p = &(*p)->next_) {
    if (*p == this) {
      *p = next_;
      break;
    }
  }
}

service_factory_base* service_factory_base::list_head() { return g_list_head; }

foobar2000_api* fb2k_host_api() { return g_host_api; }
void fb2k_set_host_api(foobar2000_api* api) { g_host_api = api; }

service_factory_base* fb2k_host_service_list() {
  return g_host_api ? g_host_api->get_service_list() : nullptr;
}
