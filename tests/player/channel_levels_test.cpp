// The channel levels a host reads from the decoder module with each block, for level meters:
// a program that plays one channel moves that channel's level alone, and a muted channel
// reads quiet.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>

#include "player/module_loader.h"
#include "player/track_end.h"
#include "sdk/decoder_options.h"
#include "tests/support/machine.h"
#include "tests/support/psf_builder.h"

namespace {

using levels = std::array<float, 6>;

class ChannelLevels : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing_support::programsAvailable()) GTEST_SKIP() << "no ARM toolchain";
    // The module's stored settings come from here, not from the user's.
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    module =
        std::make_unique<player::component_module>(std::string(RIVELANT_BIN_DIR) + "/tolvane.so");
  }

  // The loudest each channel read over the first second of blocks of a test program.
  levels loudest(const char* program, uint32_t mask = decoder_channels_all) {
    const std::string path = std::string(GBA_PROGRAMS_DIR) + "/" + program + ".gsf";
    service_ptr_t<input_decoder> decoder;
    module->input_for(path.c_str())->open_for_decoding(decoder, file_ptr(), path.c_str(), abort);
    if (mask != decoder_channels_all) {
      module->for_each_service<decoder_options>(
          [&](service_ptr_t<decoder_options> o) { o->set_channel_mask(decoder.get_ptr(), mask); });
    }
    player::track_blocks blocks(*module, decoder);
    blocks.initialize(input_flag_no_looping, abort);
    levels most{};
    audio_chunk chunk;
    for (uint64_t frames = 0; frames < 44100 && blocks.next(chunk, abort);) {
      frames += chunk.get_sample_count();
      for (size_t c = 0; c < 6; ++c) most[c] = std::max(most[c], blocks.levels()[c]);
    }
    return most;
  }

  testing_support::TempDir config;
  std::unique_ptr<player::component_module> module;
  abort_callback_dummy abort;
};

TEST_F(ChannelLevels, EachProgramMovesItsChannelAlone) {
  const struct {
    const char* program;
    size_t channel;
  } cases[] = {{"snd_tone1", 0}, {"snd_tone2", 1}, {"snd_wave", 2},
               {"snd_noise", 3}, {"snd_dma_a", 4}, {"snd_dma_b", 5}};
  for (const auto& c : cases) {
    const levels most = loudest(c.program);
    for (size_t k = 0; k < 6; ++k) {
      if (k == c.channel) {
        EXPECT_GT(most[k], 0.3f) << c.program;
        EXPECT_LE(most[k], 1.0f) << c.program;
      } else {
        EXPECT_EQ(most[k], 0.0f) << c.program << " channel " << k;
      }
    }
  }
}

TEST_F(ChannelLevels, MutedChannelsReadQuiet) {
  const levels all = loudest("snd_six");
  for (size_t k = 0; k < 6; ++k) EXPECT_GT(all[k], 0.1f) << k;
  const levels some = loudest("snd_six", decoder_channel_tone2 | decoder_channel_direct_b);
  for (size_t k = 0; k < 6; ++k) {
    if (k == 1 || k == 5) {
      EXPECT_FLOAT_EQ(some[k], all[k]) << k;
    } else {
      EXPECT_EQ(some[k], 0.0f) << k;
    }
  }
}

}  // namespace
