// The services the decoder module registers with the host while it loads.
#include <string>

#include "host/input_gsf.h"
#include "host/module/decoder_options.h"
#include "host/module_name.h"
#include "sdk/foobar2000.h"
#include "ui/length_dialog.h"
#include "ui/preferences_dialog.h"
#include "ui/view_loader.h"

namespace {

class version_gsf : public componentversion {
 public:
  // Asks the module for its own name at run time, while the installation check below works with
  // the fixed name from host/module_name.h.
  void get_file_name(std::string& out) override { out = fb2k_module_file_name(); }
  void get_component_name(std::string& out) override { out = "Rivelant"; }
  void get_component_version(std::string& out) override { out = "2.0.5"; }
  void get_about_message(std::string& out) override {
    out =
        "Rivelant GSF decoder: Game Boy Advance sound rips played by emulating the console.\n"
        "Container reader, tags and host integration by the Rivelant developers.\n"
        "Console, processor and sound emulation written for Rivelant by the same team.\n"
        "\n"
        "https://rivelant.invalid/\n"
        "https://rivelant.invalid/gsf";
  }
};

// Registers the derived entry, not the SDK's plain one: its open_for_decoding calls attach(),
// without which input_gsf::from_decoder finds nothing and both decoder options return false.
service_factory_single_t<input_entry_gsf> g_input_gsf_factory;
// The mask names the same two extensions that input_gsf::g_is_our_path accepts, so a new extension
// has to be added in both places.
service_factory_single_t<input_file_type_impl> g_input_file_type_factory("GSF files",
                                                                         "*.GSF;*.MINIGSF", true);
service_factory_single_t<version_gsf> g_version_factory;
// The shared constant ties this check to the name the player looks for, so renaming the built
// module means changing it there.
service_factory_single_t<component_installation_validator_filename> g_validator_factory(
    tolvane_module_file_name);
preferences_page_factory_t<preferences_page_myimpl> g_preferences_page_factory;
contextmenu_item_factory_t<context_gsf> g_context_gsf_factory;
// The toolkit view of the two dialogs, loaded when first needed; a host's own presenters are
// asked first.
service_factory_single_t<view_loader_presenter> g_dialog_presenter_factory;

}  // namespace
