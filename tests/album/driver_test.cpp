// The demo album's sound driver, run in the emulator: it plays every song, mixes into both
// halves of its double buffer, stays inside the frame and spends as much of it as real drivers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

#include "album/driver/format.h"
#include "album/driver/mixer.h"
#include "console/console.h"
#include "gba/bus.h"
#include "tests/support/machine.h"

namespace {

using testing_support::Machine;

constexpr uint32_t STATE = 0x03000000;  // the driver's state record
constexpr int64_t FRAME = FRAME_CYCLES;

std::vector<uint8_t> albumImage() {
  std::ifstream file(std::string(ALBUM_DIR) + "/album.bin", std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

int songCount() {
  std::ifstream list(std::string(ALBUM_DIR) + "/songs.txt");
  int count = 0;
  for (std::string line; std::getline(list, line);) count += !line.empty();
  return count;
}

Machine bootSong(int song) {
  std::vector<uint8_t> image = albumImage();
  if (image.size() < 8) return Machine();
  storeLE32(image.data() + 4, uint32_t(song));
  return testing_support::bootImage(image);
}

struct CpuUse {
  std::vector<double> shares;  // per frame: cycles not halted / cycles
  double internalRamShare = 0;  // of the cycles not halted, those running code in internal RAM
};

// Runs `frames` frames one instruction (or one halted stretch) at a time and measures the
// share of each frame's cycles that the CPU was not halted.
CpuUse busyPerFrame(GBASystem* gba, int frames) {
  CpuUse use;
  std::vector<double>& shares = use.shares;
  uint64_t frameStart = gba->totalCycles;
  uint64_t busy = 0, busyTotal = 0, inInternalRam = 0;
  while (int(shares.size()) < frames) {
    const uint64_t before = gba->totalCycles;
    const bool halted = gba->halted != 0;
    const bool internal = (gba->cpuRegs[REG_PC] >> 24) == 0x03;
    runCycles(gba, 1);
    if (!halted) {
      busy += gba->totalCycles - before;
      busyTotal += gba->totalCycles - before;
      if (internal) inInternalRam += gba->totalCycles - before;
    }
    if (gba->totalCycles - frameStart >= uint64_t(FRAME)) {
      shares.push_back(double(busy) / double(gba->totalCycles - frameStart));
      frameStart = gba->totalCycles;
      busy = 0;
    }
  }
  use.internalRamShare = busyTotal ? double(inInternalRam) / double(busyTotal) : 0;
  return use;
}

class AlbumDriver : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (albumImage().empty()) GTEST_SKIP() << "the album was not built (no ARM toolchain)";
    if (GetParam() >= songCount()) GTEST_SKIP() << "no song " << GetParam();
  }
};

TEST_P(AlbumDriver, PlaysItsSongIntoBothHalvesOfBothBuffers) {
  Machine gba = bootSong(GetParam());
  ASSERT_TRUE(gba);
  // Three seconds in, past any quiet opening bar.
  testing_support::runSlices(gba.get(), 3 * 16777216 / CYCLES_PER_SLICE);
  ASSERT_EQ(read32(gba.get(), STATE), DRIVER_MAGIC);
  EXPECT_EQ(read32(gba.get(), STATE + 12), uint32_t(GetParam()));
  const uint32_t frames = read32(gba.get(), STATE + 4);
  // The first frames go to unpacking the bank and the song.
  EXPECT_GE(frames, 170u);
  EXPECT_LE(frames, 180u);
  EXPECT_GT(read32(gba.get(), STATE + 8), 0u) << "notes started";
  EXPECT_EQ(read32(gba.get(), STATE + 16), 0u) << "clipped samples";

  // Both FIFO DMA channels run in sound-FIFO mode from the two buffers.
  EXPECT_EQ(gba->DMA1CNT_H, 0xB640);
  EXPECT_EQ(gba->DMA2CNT_H, 0xB640);
  const uint32_t left = read32(gba.get(), STATE + 20);
  const uint32_t right = read32(gba.get(), STATE + 24);
  // Over a stretch of frames, every half of each buffer carries sound.
  int loudHalves[2][2] = {};
  for (int f = 0; f < 12; f++) {
    runCycles(gba.get(), int32_t(FRAME));
    for (int side = 0; side < 2; side++) {
      for (int half = 0; half < 2; half++) {
        int peak = 0;
        for (int i = 0; i < MIX_SAMPLES; i++) {
          const int8_t v = int8_t(read8(gba.get(), (side ? right : left) + half * MIX_SAMPLES + i));
          peak = std::max(peak, std::abs(int(v)));
        }
        if (peak > 2) loudHalves[side][half]++;
      }
    }
  }
  for (int side = 0; side < 2; side++)
    for (int half = 0; half < 2; half++)
      EXPECT_GT(loudHalves[side][half], 0) << "side " << side << " half " << half;
}

// CPU use is measured over six seconds from 20 s into the song, where every song has its
// full arrangement; the figure is printed per track. Like real drivers, this one spends most
// of its time in the mixer's ARM code in internal RAM.
TEST_P(AlbumDriver, CpuUsePerFrameIsThatOfARealDriver) {
  Machine gba = bootSong(GetParam());
  ASSERT_TRUE(gba);
  testing_support::runSlices(gba.get(), 20 * 16777216 / CYCLES_PER_SLICE);
  const CpuUse use = busyPerFrame(gba.get(), 360);
  const std::vector<double>& shares = use.shares;
  const double mean = std::accumulate(shares.begin(), shares.end(), 0.0) / double(shares.size());
  const double peak = *std::max_element(shares.begin(), shares.end());
  std::printf("track %d: CPU use per frame %.1f %% on average, %.1f %% at most; %.1f %% of it in "
              "internal RAM\n",
              GetParam() + 1, 100 * mean, 100 * peak, 100 * use.internalRamShare);
  // Also in the test report (--gtest_output=xml), for tracking the figure over time.
  RecordProperty("cpu_use_mean_percent", std::to_string(100 * mean));
  RecordProperty("cpu_use_max_percent", std::to_string(100 * peak));
  EXPECT_GE(mean, 0.20);
  EXPECT_LE(mean, 0.60);
  EXPECT_LT(peak, 0.90) << "the mixer must finish well inside its frame";
  EXPECT_GT(use.internalRamShare, 0.8);
}

INSTANTIATE_TEST_SUITE_P(Songs, AlbumDriver, ::testing::Range(0, 5),
                         [](const auto& info) { return "track" + std::to_string(info.param + 1); });

}  // namespace
