// Host file faults: every read, seek, tell and open of the decoder's file access fails, or comes
// up short, in turn; each must end in the caller's failure with nothing left open or listed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/input_gsf.h"
#include "host/psf_io.h"
#include "psf/psf.h"
#include "sdk/foobar2000.h"
#include "tests/support/faulty_files.h"
#include "tests/support/psf_builder.h"

namespace {

using testing_support::faulty_files;
using testing_support::io_call_name;
using testing_support::io_call;
using testing_support::io_fault;
using testing_support::PsfFile;
using testing_support::TempDir;

using entry_t = service_impl_single_t<input_entry_impl_t<input_wrapper_singletrack_t<input_gsf>>>;

PsfFile gsf(std::vector<std::pair<std::string, std::string>> tags, std::vector<uint8_t> reserved = {}) {
  PsfFile f;
  f.program = testing_support::gsfProgram(0x08000000, 0x08000000, {0xFE, 0xFF, 0xFF, 0xEA});
  f.reserved = std::move(reserved);
  f.tags = std::move(tags);
  return f;
}

// Title of the opened track, or the error text.
std::string open_title(const std::string& path) {
  entry_t entry;
  abort_callback_dummy abort;
  try {
    service_ptr_t<input_info_reader> reader;
    entry.open_for_info_read(reader, file_ptr(), path.c_str(), abort);
    file_info info;
    reader->get_info(0, info, abort);
    return std::string("title ") + (info.meta_get("title", 0) ? info.meta_get("title", 0) : "-");
  } catch (const std::exception& e) {
    return e.what();
  }
}

struct programs {
  std::vector<size_t> sizes;
  size_t reserved = 0;
};

int count_program(void* context, const uint8_t*, size_t size, const uint8_t*, size_t reserved) {
  auto* out = static_cast<programs*>(context);
  out->sizes.push_back(size);
  out->reserved += reserved;
  return 0;
}

constexpr io_fault kFaults[] = {io_fault::fail, io_fault::short_};

class FileFaults : public ::testing::Test {
 protected:
  void SetUp() override { faulty_files().disarm(); }
  void TearDown() override { faulty_files().disarm(); }
};

TEST_F(FileFaults, TagReadAtOpenFailsAtEveryFaultyCall) {
  TempDir dir;
  const std::string path = testing_support::writePsf(dir / "t.gsf", gsf({{"title", "Song"}}));
  ASSERT_EQ(open_title(path), "title Song");
  unsigned clean[std::size(testing_support::kIoCalls)];
  for (io_call call : testing_support::kIoCalls) clean[size_t(call)] = faulty_files().calls(call);
  for (io_call call : {io_call::open, io_call::read, io_call::seek, io_call::tell})
    ASSERT_GT(clean[size_t(call)], 0u) << io_call_name(call);

  for (io_call call : testing_support::kIoCalls) {
    for (io_fault fault : kFaults) {
      // One past the last call: the fault is never reached and the open succeeds.
      for (unsigned n = 1; n <= clean[size_t(call)] + 1; ++n) {
        faulty_files().arm(call, n, fault);
        const std::string got = open_title(path);
        const std::string what = faulty_files().describe();
        if (!faulty_files().fired())
          EXPECT_EQ(got, "title Song") << what;
        else if (call == io_call::open)
          EXPECT_EQ(got, "Injected I/O fault") << what;  // the host's error passes through
        else
          EXPECT_EQ(got, "Not a GSF file") << what;
        EXPECT_EQ(faulty_files().live_files(), 0) << what;
        EXPECT_EQ(psf_file_container::global().count(path.c_str()), 0u) << what;
      }
    }
  }
}

TEST_F(FileFaults, ChainLoadFailsAtEveryFaultyCall) {
  TempDir dir;
  testing_support::writePsf(dir / "a.gsflib", gsf({{"_lib", "b.gsflib"}}, {1, 2, 3}));
  testing_support::writePsf(dir / "b.gsflib", gsf({}));
  testing_support::writePsf(dir / "c.gsflib", gsf({{"title", "c"}}));
  const std::string path =
      testing_support::writePsf(dir / "t.minigsf", gsf({{"_lib", "a.gsflib"}, {"_lib2", "c.gsflib"}}));
  auto load = [&](programs& out) {
    return psf_open_chain(path.c_str(), &gsf_psf_io, 0x22, count_program, &out, nullptr, nullptr);
  };
  programs good;
  ASSERT_EQ(load(good), 0x22);
  ASSERT_EQ(good.sizes.size(), 4u);
  unsigned clean[std::size(testing_support::kIoCalls)];
  for (io_call call : testing_support::kIoCalls) clean[size_t(call)] = faulty_files().calls(call);
  ASSERT_EQ(clean[size_t(io_call::open)], 4u);

  for (io_call call : testing_support::kIoCalls) {
    for (io_fault fault : kFaults) {
      for (unsigned n = 1; n <= clean[size_t(call)] + 1; ++n) {
        faulty_files().arm(call, n, fault);
        programs got;
        const int result = load(got);
        const std::string what = faulty_files().describe();
        if (faulty_files().fired()) {
          EXPECT_EQ(result, -1) << what;  // no partial success
        } else {
          EXPECT_EQ(result, 0x22) << what;
          EXPECT_EQ(got.sizes, good.sizes) << what;
          EXPECT_EQ(got.reserved, good.reserved) << what;
        }
        EXPECT_EQ(faulty_files().live_files(), 0) << what;
      }
    }
  }
}

}  // namespace
