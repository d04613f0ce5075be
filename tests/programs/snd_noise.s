@ Noise in 7-bit mode, its LFSR clocked at 16777216 / (1 * 4 * (8 << 7)) = 4096 Hz, volume 15,
@ on both sides: a pattern that repeats every 127 clocks.
    .include "snd_common.inc"
    snd_script
    w 0x80, 0x8877              @ master 7/7, noise both sides
    w 0x82, 0x0002              @ legacy at 100 %
    w 0x78, 0xF000              @ envelope 15, no steps
    w 0x7C, 0x8078              @ trigger; shift 7, 7-bit mode, divisor 1
    snd_script_end
    snd_idle
