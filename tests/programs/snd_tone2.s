@ Tone 2 plays 131072 / (2048 - 1899) = 879.7 Hz, 25 % duty, volume 12, on the left side.
    .include "snd_common.inc"
    snd_script
    w 0x80, 0x2077              @ SOUNDCNT_L: master 7/7, tone 2 left
    w 0x82, 0x0002              @ legacy at 100 %
    w 0x68, 0xC040              @ duty 25 %, envelope 12, no steps
    w 0x6C, 0x8000+1899       @ trigger
    snd_script_end
    snd_idle
