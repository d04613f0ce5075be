// The decoder module as its host sees it: one export, the client's answers and the services
// it registers.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sdk/foobar2000.h"
#include "tests/support/psf_builder.h"

namespace {

// Loads the built shared object with dlopen, as a host would, and checks what it answers. One test
// reads its symbol table with nm; the other gets the client through the entry point, hands it a
// host interface that offers nothing, and finds services by walking the client's factory list.
// Order matters there: the library path is set before services_init, services are created after
// it, and their pointers are released before dlclose unmaps the code behind them.
const std::string kModule = std::string(RIVELANT_BIN_DIR) + "/tolvane.so";

struct Collect : stream_writer {
  std::vector<uint8_t> bytes;
  void write(const void* data, size_t n) override {
    auto* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + n);
  }
};

// A null list head ends a walk at once, so the module has to come up without a single service from
// its host.
struct NoServices final : foobar2000_api {
  service_factory_base* get_service_list() override { return nullptr; }
};

// Makes one instance for each factory whose class id equals T's. instance_create hands back only
// the base type, so the downcast relies on that id comparison; without a match the result is
// empty.
template <typename T>
std::vector<service_ptr_t<T>> services_of(foobar2000_client* client) {
  std::vector<service_ptr_t<T>> out;
  for (auto* f = client->get_service_list(); f; f = f->get_next()) {
    if (f->get_class_guid() == T::class_guid) {
      service_ptr_t<service_base> any;
      f->instance_create(any);
      out.emplace_back(static_cast<T*>(any.get_ptr()));
    }
  }
  return out;
}

TEST(Module, ExportsOnlyItsEntryPoint) {
  std::string cmd = "nm -D --defined-only '" + kModule + "'";
  FILE* pipe = popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> symbols;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string s(line);
    // An nm line is 16 hex digits, a space, the type letter at index 17, a space, and the name
    // from index 19: "0000000000001139 T name" yields "name". The letters chosen are those of
    // global, weak, unique and indirect symbols; others, such as A for absolute ones, are passed
    // over.
    if (s.size() > 19 && (s[17] == 'T' || s[17] == 'D' || s[17] == 'B' || s[17] == 'W' ||
                          s[17] == 'R' || s[17] == 'V' || s[17] == 'u' || s[17] == 'i')) {
      symbols.push_back(s.substr(19, s.find('\n') - 19));
    }
  }
  ASSERT_EQ(pclose(pipe), 0);
  EXPECT_EQ(symbols, std::vector<std::string>{"foobar2000_get_interface"});
}

TEST(Module, ClientAndRegisteredServices) {
  void* handle = dlopen(kModule.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  // The dialogs' toolkit comes in only with the first window, so hosts that run another
  // toolkit can load the decoder.
  EXPECT_EQ(dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_NOLOAD), nullptr);
  auto entry = reinterpret_cast<foobar2000_get_interface_t>(dlsym(handle, "foobar2000_get_interface"));
  ASSERT_NE(entry, nullptr);
  // Static, so the pointer given to the module stays valid even when a failed ASSERT leaves the
  // test early with the module still loaded.
  static NoServices api;
  foobar2000_client* client = entry(&api, handle);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->get_version(), 77u);
  EXPECT_FALSE(client->is_debug());
  client->set_library_path("/opt/x/tolvane.so", "tolvane.so");
  client->services_init(true);
  {
    auto inputs = services_of<input_entry>(client);
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_TRUE(inputs[0]->is_our_path("a.MiniGSF", "MiniGSF"));
    EXPECT_FALSE(inputs[0]->is_our_path("a.gsflib", "gsflib"));
    EXPECT_EQ(inputs[0]->get_flags(), 0u);

    // An open through the module, with the module's exception reaching the host.
    testing_support::TempDir dir;
    testing_support::PsfFile bad;
    // Only the version byte makes this file unacceptable; the player tests pack their good files
    // with 0x22.
    bad.version = 0x01;
    bad.tags = {{"title", "x"}};
    auto path = testing_support::writePsf(dir / "bad.gsf", bad);
    abort_callback_dummy abort;
    service_ptr_t<input_info_reader> reader;
    try {
      // The empty file_ptr leaves the opening of the path to the module. An exception of another
      // type would pass the catch below and fail the test.
      inputs[0]->open_for_info_read(reader, file_ptr(), path.c_str(), abort);
      ADD_FAILURE();
    } catch (const exception_io_data& e) {
      EXPECT_STREQ(e.what(), "Not a GSF file");
    }

    auto types = services_of<input_file_type>(client);
    ASSERT_EQ(types.size(), 1u);
    std::string name, mask;
    EXPECT_EQ(types[0]->get_count(), 1u);
    EXPECT_TRUE(types[0]->get_name(0, name));
    EXPECT_TRUE(types[0]->get_mask(0, mask));
    EXPECT_EQ(name, "GSF files");
    EXPECT_EQ(mask, "*.GSF;*.MINIGSF");
    EXPECT_TRUE(types[0]->is_associatable(0));

    auto versions = services_of<componentversion>(client);
    ASSERT_EQ(versions.size(), 1u);
    std::string text;
    versions[0]->get_component_name(text);
    EXPECT_EQ(text, "Rivelant");
    versions[0]->get_component_version(text);
    EXPECT_EQ(text, "2.0.5");
    versions[0]->get_file_name(text);
    EXPECT_EQ(text, "tolvane.so");
    versions[0]->get_about_message(text);
    // Three lines of credits, an empty line, two web addresses.
    std::vector<std::string> lines;
    // Splits at newlines and keeps empty pieces: "a\n\nb" gives "a", "" and "b". On the last piece
    // end is npos, and substr clamps the huge count to what is left. A trailing newline would add
    // a seventh, empty line.
    for (size_t start = 0;;) {
      const size_t end = text.find('\n', start);
      lines.push_back(text.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    ASSERT_EQ(lines.size(), 6u) << text;
    for (int i = 0; i < 3; i++) EXPECT_FALSE(lines[i].empty()) << i;
    EXPECT_EQ(lines[3], "");
    for (int i = 4; i < 6; i++) EXPECT_TRUE(lines[i].starts_with("https://")) << lines[i];

    auto validators = services_of<component_installation_validator>(client);
    ASSERT_EQ(validators.size(), 1u);
    EXPECT_TRUE(validators[0]->is_installed_correctly());
    // The same validator object now answers differently, so it looks at the current library path
    // when asked. The comparison is case-sensitive, and the next case shows that the expected name
    // in a directory part does not count.
    client->set_library_path("/opt/x/Tolvane.so", "Tolvane.so");
    EXPECT_FALSE(validators[0]->is_installed_correctly());
    client->set_library_path("/opt/tolvane.so/other.so", "other.so");
    EXPECT_FALSE(validators[0]->is_installed_correctly());

    auto pages = services_of<preferences_page_v3>(client);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_STREQ(pages[0]->get_name(), "GSF Decoder");
    auto items = services_of<contextmenu_item>(client);
    ASSERT_EQ(items.size(), 1u);
    items[0]->get_item_name(0, text);
    EXPECT_EQ(text, "Edit length");
  }

  // Eight settings of 4 bytes each (8 records of 24 bytes) and the dialog placement (44 bytes).
  Collect config;
  abort_callback_dummy abort;
  client->get_config(config, abort);
  // Each record has a 20-byte header, a 16-byte id and a 4-byte size, so 4 bytes of data make 24
  // and 44 make 64: 192 + 64 = 256 in all.
  EXPECT_EQ(config.bytes.size(), 8u * 24u + 64u);
  dlclose(handle);
}

}  // namespace
