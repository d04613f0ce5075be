@ Direct Sound A: a sine of amplitude 100, 32 samples per period, clocked by timer 0 at
@ 16384 Hz (512 Hz) and fed by DMA 1 in FIFO mode; both sides at 100 %.
    .include "snd_common.inc"
    snd_script
    w 0x82, 0x0B06              @ SOUNDCNT_H: A both sides, 100 %, timer 0, FIFO reset
    snd_script_end
    ldr r0, =sine
    ldr r1, =0x040000A0
    ldr r2, =0xB6400004         @ enable, FIFO timing, 32-bit, repeat, fixed destination
    add r3, r4, #0xBC
    stmia r3, {r0-r2}
    ldr r0, =0x0080FC00         @ timer 0: 1024 cycles per sample
    str r0, [r4, #0x100]
    snd_idle
    .include "snd_sine.inc"
