@ The wave channel plays a square of 16 samples 15 and 16 samples 0 from wave RAM at
@ 65536 / (2048 - 1792) = 256 Hz, full volume, on the right side.
    .include "snd_common.inc"
    snd_script
    w 0x80, 0x0477              @ master 7/7, wave right
    w 0x82, 0x0002              @ legacy at 100 %
    w 0x70, 0x0040              @ DAC off, bank 1 selected: the CPU writes bank 0
    w 0x90, 0xFFFF
    w 0x92, 0xFFFF
    w 0x94, 0xFFFF
    w 0x96, 0xFFFF
    w 0x98, 0x0000
    w 0x9A, 0x0000
    w 0x9C, 0x0000
    w 0x9E, 0x0000
    w 0x70, 0x0080              @ DAC on, bank 0 plays
    w 0x72, 0x2000              @ volume 100 %
    w 0x74, 0x8000+1792       @ trigger
    snd_script_end
    snd_idle
