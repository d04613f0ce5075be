@ Direct Sound B: a sine of amplitude 100, 16 samples per period, clocked by timer 1 at
@ 16384 Hz (1024 Hz) and fed by DMA 2 in FIFO mode; both sides at 100 %.
    .include "snd_common.inc"
    snd_script
    w 0x82, 0xF00A              @ SOUNDCNT_H: B both sides, 100 %, timer 1, FIFO reset
    snd_script_end
    ldr r0, =sine16
    ldr r1, =0x040000A4
    ldr r2, =0xB6400004
    add r3, r4, #0xC8
    stmia r3, {r0-r2}
    ldr r0, =0x0080FC00         @ timer 1: 1024 cycles per sample
    str r0, [r4, #0x104]
    snd_idle
    .include "snd_sine.inc"
