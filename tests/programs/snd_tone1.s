@ Tone 1 plays 131072 / (2048 - 1750) = 439.8 Hz, 50 % duty, volume 15, on both sides.
    .include "snd_common.inc"
    snd_script
    w 0x80, 0xFF77              @ SOUNDCNT_L: master 7/7, every legacy channel both sides
    w 0x82, 0x0002              @ SOUNDCNT_H: legacy at 100 %
    w 0x60, 0x0000              @ no sweep
    w 0x62, 0xF080              @ duty 50 %, envelope 15, no steps
    w 0x64, 0x8000+1750       @ trigger, frequency 1750
    snd_script_end
    snd_idle
