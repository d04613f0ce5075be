// Host file faults: every file call of the decoder's open, playback start and tag writing fails,
// or comes up short, in turn; each must end in the caller's failure with nothing left open or
// listed, and a failed tag write must leave the file as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <string>
#include <vector>

#include "host/input_gsf.h"
#include "host/psf_io.h"
#include "host/settings.h"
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

// Tags stay a list of pairs rather than a map, so their order in the file is the order given here.
// The reserved bytes are empty unless a test wants to see that area loaded as well.
PsfFile gsf(std::vector<std::pair<std::string, std::string>> tags, std::vector<uint8_t> reserved = {}) {
  PsfFile f;
  f.program = testing_support::gsfProgram(0x08000000, 0x08000000, {0xFE, 0xFF, 0xFF, 0xEA});
  f.reserved = std::move(reserved);
  f.tags = std::move(tags);
  return f;
}

// Title of the opened track, or the error text.
std::string open_title(const std::string& path) {
  // The reader is declared inside the try block and released before the function returns, on
  // success and on failure. Callers can therefore count open files right after the call. The
  // "title " prefix keeps a successful open apart from any error text, and a track without a title
  // gives "title -".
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

// What a chain load handed to the callback: one size per program in call order, and the reserved
// bytes of all of them added up. It only accumulates, so each load needs a fresh object.
struct programs {
  std::vector<size_t> sizes;
  size_t reserved = 0;
};

// Matches the callback signature of psf_open_chain; the context pointer must be a programs object.
// Returning 0 accepts the program and lets the load go on.
int count_program(void* context, const uint8_t*, size_t size, const uint8_t*, size_t reserved) {
  auto* out = static_cast<programs*>(context);
  out->sizes.push_back(size);
  out->reserved += reserved;
  return 0;
}

// Every call position is tried with both kinds, since a short result can take a different path
// through the code than an outright failure.
constexpr io_fault kFaults[] = {io_fault::fail, io_fault::short_};

class FileFaults : public ::testing::Test {
 protected:
  // The fault state is shared by the tests. Disarming on both sides keeps a fault armed in a test
  // that stopped at an ASSERT from firing in the next one.
  void SetUp() override { faulty_files().disarm(); }
  void TearDown() override { faulty_files().disarm(); }
};

TEST_F(FileFaults, TagReadAtOpenFailsAtEveryFaultyCall) {
  TempDir dir;
  const std::string path = testing_support::writePsf(dir / "t.gsf", gsf({{"title", "Song"}}));
  ASSERT_EQ(open_title(path), "title Song");
  // Calls counted during the one fault-free open above. They set how far the loops below go: a
  // count of 3 means the fault is tried at calls 1 to 4.
  unsigned clean[std::size(testing_support::kIoCalls)];
  for (io_call call : testing_support::kIoCalls) clean[size_t(call)] = faulty_files().calls(call);
  // With a count of 0 the loop would make a single pass in which nothing fires, and the test would
  // pass without having injected anything.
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
        // The reader is already gone here, so a file still open was leaked by the open itself.
        EXPECT_EQ(faulty_files().live_files(), 0) << what;
        // A record left in the shared list would be found by the next open of the same path.
        EXPECT_EQ(psf_file_container::global().count(path.c_str()), 0u) << what;
      }
    }
  }
}

TEST_F(FileFaults, ChainLoadFailsAtEveryFaultyCall) {
  TempDir dir;
  // The chain has two levels: the track names a and c, and a names b. That makes four files, and
  // only a carries reserved bytes, three of them.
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
  // One program for each of t, a, b and c.
  ASSERT_EQ(good.sizes.size(), 4u);
  unsigned clean[std::size(testing_support::kIoCalls)];
  for (io_call call : testing_support::kIoCalls) clean[size_t(call)] = faulty_files().calls(call);
  // Each file is opened once. A second open of one of them would shift the call positions that the
  // loop relies on.
  ASSERT_EQ(clean[size_t(io_call::open)], 4u);

  for (io_call call : testing_support::kIoCalls) {
    for (io_fault fault : kFaults) {
      for (unsigned n = 1; n <= clean[size_t(call)] + 1; ++n) {
        faulty_files().arm(call, n, fault);
        // A new object for each load, because count_program appends to it.
        programs got;
        const int result = load(got);
        const std::string what = faulty_files().describe();
        if (faulty_files().fired()) {
          // The callback may already have received programs of earlier files by then, so what was
          // collected is not compared; only the result tells the caller to discard it.
          EXPECT_EQ(result, -1) << what;  // no partial success
        } else {
          // This pass comes after all the failing ones for the same call and fault, so it also
          // shows that they left nothing behind that changes a later load.
          EXPECT_EQ(result, 0x22) << what;
          EXPECT_EQ(got.sizes, good.sizes) << what;
          EXPECT_EQ(got.reserved, good.reserved) << what;
        }
        EXPECT_EQ(faulty_files().live_files(), 0) << what;
      }
    }
  }
}

// The decoder keeps its file open, so the chain is read at playback start through the same
// layer; a failed start must not leave a half-loaded chain that a second start would take.
TEST_F(FileFaults, PlaybackStartFailsAtEveryFaultyCallAndCanBeRetried) {
  TempDir dir;
  testing_support::writePsf(dir / "a.gsflib", gsf({}, {1, 2, 3}));
  testing_support::writePsf(dir / "b.gsflib", gsf({}));
  const std::string path = testing_support::writePsf(
      dir / "t.minigsf", gsf({{"_lib", "a.gsflib"}, {"_lib2", "b.gsflib"}, {"length", "0:01"}}));
  entry_t entry;
  abort_callback_dummy abort;
  // Initialize and the first run share one try block, so a fault counts as a failed start
  // whichever of the two reports it.
  auto start = [&](input_decoder& d) -> std::string {
    try {
      d.initialize(0, input_flag_no_looping, abort);
      audio_chunk chunk;
      d.run(chunk, abort);
      return "plays";
    } catch (const std::exception& e) {
      return e.what();
    }
  };
  // One slice of sound is all a start needs here.
  const int skip = cfg_skip_opening_silence, lookahead = cfg_stop_on_silence;
  // These settings are global to the test binary, so their old values are kept and put back at the
  // end.
  cfg_skip_opening_silence = 0;
  cfg_stop_on_silence = 0;
  unsigned clean[std::size(testing_support::kIoCalls)];
  {
    // The inner block releases this decoder before the fault loop starts, so its open file cannot
    // show up in the counts there.
    service_ptr_t<input_decoder> decoder;
    entry.open_for_decoding(decoder, file_ptr(), path.c_str(), abort);
    // Restarts the counting after the open, so that clean holds the calls of the playback start
    // alone.
    faulty_files().disarm();
    ASSERT_EQ(start(*decoder), "plays");
    for (io_call call : testing_support::kIoCalls) clean[size_t(call)] = faulty_files().calls(call);
  }
  ASSERT_EQ(clean[size_t(io_call::open)], 2u);  // the libraries; the track's file is shared

  for (io_call call : testing_support::kIoCalls) {
    for (io_fault fault : kFaults) {
      for (unsigned n = 1; n <= clean[size_t(call)] + 1; ++n) {
        faulty_files().disarm();
        service_ptr_t<input_decoder> decoder;
        entry.open_for_decoding(decoder, file_ptr(), path.c_str(), abort);
        // Armed only after the open, to match how clean was counted: call n is the nth call of the
        // start, not of the open.
        faulty_files().arm(call, n, fault);
        const std::string got = start(*decoder);
        const std::string what = faulty_files().describe();
        // A library that cannot be opened gives "Invalid GSF" too, unlike the tag read, where the
        // host's own open error comes through.
        EXPECT_EQ(got, faulty_files().fired() ? "Invalid GSF" : "plays") << what;
        faulty_files().disarm();
        // The same decoder is started again, not a new one, so leftovers of the failed start would
        // show here.
        EXPECT_EQ(start(*decoder), "plays") << "again after " << what;
        // The decoder holds the track's file, so it has to go before open files are counted.
        decoder.release();
        EXPECT_EQ(faulty_files().live_files(), 0) << what;
      }
    }
  }
  cfg_skip_opening_silence = skip;
  cfg_stop_on_silence = lookahead;
}

// Binary mode keeps the bytes exact. A file that is missing gives an empty vector, which then
// differs from the expected content.
std::vector<uint8_t> bytes_of(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Counts everything in the directory whatever its name, so a temporary file with an unexpected
// name is noticed too.
size_t entries_in(const std::filesystem::path& dir) {
  return size_t(std::distance(std::filesystem::directory_iterator(dir),
                              std::filesystem::directory_iterator()));
}

TEST_F(FileFaults, TagWriteFailsAtEveryFaultyCallAndLeavesTheFileAsItWas) {
  TempDir dir;
  const auto path = testing_support::writePsf(dir / "t.gsf", gsf({{"title", "Old"}}, {7, 7}));
  entry_t entry;
  abort_callback_dummy abort;
  // Follows the host's order: open, read the present information, change it, set it, commit.
  // Reading first keeps the other fields in what is written back. An empty string means success,
  // and the writer is released before the return either way.
  auto write_title = [&](const char* title) -> std::string {
    try {
      service_ptr_t<input_info_writer> writer;
      entry.open_for_info_write(writer, file_ptr(), path.c_str(), abort);
      file_info info;
      writer->get_info(0, info, abort);
      info.meta_set("title", title);
      writer->set_info(0, info, abort);
      writer->commit(abort);
      return "";
    } catch (const std::exception& e) {
      return e.what();
    }
  };
  // Besides counting the calls, this puts the file into the form the decoder itself writes, which
  // can differ from the layout of writePsf.
  ASSERT_EQ(write_title("Old"), "");
  unsigned clean[std::size(testing_support::kIoCalls)];
  for (io_call call : testing_support::kIoCalls) clean[size_t(call)] = faulty_files().calls(call);
  for (io_call call : {io_call::write, io_call::flush, io_call::create, io_call::rename})
    ASSERT_GT(clean[size_t(call)], 0u) << io_call_name(call);
  // Taken after the decoder's own write, so it is what every failed write must leave behind.
  const auto written_once = bytes_of(path);

  for (io_call call : testing_support::kIoCalls) {
    for (io_fault fault : kFaults) {
      for (unsigned n = 1; n <= clean[size_t(call)] + 1; ++n) {
        faulty_files().arm(call, n, fault);
        const std::string error = write_title("New");
        const std::string what = faulty_files().describe();
        // Disarmed before the checks, because open_title goes through the same file layer and must
        // not meet the fault.
        faulty_files().disarm();
        if (faulty_files().fired() || !error.empty()) {
          EXPECT_FALSE(error.empty()) << what << ": a fault must not pass as success";
          EXPECT_EQ(bytes_of(path), written_once) << what;
          EXPECT_EQ(open_title(path.string()), "title Old") << what;
        } else {
          EXPECT_EQ(open_title(path.string()), "title New") << what;
          // Puts the old title back so the next pass starts from the bytes in written_once. This
          // needs equal tags to be written as equal bytes.
          ASSERT_EQ(write_title("Old"), "");
        }
        // The directory held only the track, so a second entry would be a temporary file of the
        // write.
        EXPECT_EQ(entries_in(dir.path()), 1u) << what << ": nothing left beside the file";
        EXPECT_EQ(faulty_files().live_files(), 0) << what;
      }
    }
  }
}

}  // namespace
