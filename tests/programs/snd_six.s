@ All six channels at once, at moderate levels so that their sum stays clear of the clamp:
@ tone 1 at 439.8 Hz (volume 6, both sides), tone 2 at 879.7 Hz (volume 6, left), the wave
@ square at 256 Hz (50 %, right), Direct Sound A's 512 Hz sine (50 %, both sides, timer 0,
@ DMA 1) and Direct Sound B's 1024 Hz sine (50 %, right, timer 1, DMA 2). The noise channel
@ (volume 6, both sides) starts just under a second later, after a busy wait.
    .include "snd_common.inc"
    snd_script
    w 0x80, 0x3577              @ master 7/7; tone 1 both, tone 2 left, wave right
    w 0x82, 0x5B02              @ legacy 100 %, DS 50 %: A both (timer 0), B right (timer 1), resets
    w 0x60, 0x0000
    w 0x62, 0x6080              @ tone 1: duty 50 %, envelope 6
    w 0x64, 0x8000+1750
    w 0x68, 0x6040              @ tone 2: duty 25 %, envelope 6
    w 0x6C, 0x8000+1899
    w 0x70, 0x0040              @ wave: DAC off, the CPU writes bank 0
    w 0x90, 0xFFFF
    w 0x92, 0xFFFF
    w 0x94, 0xFFFF
    w 0x96, 0xFFFF
    w 0x98, 0x0000
    w 0x9A, 0x0000
    w 0x9C, 0x0000
    w 0x9E, 0x0000
    w 0x70, 0x0080
    w 0x72, 0x4000              @ wave volume 50 %
    w 0x74, 0x8000+1792
    snd_script_end
    ldr r0, =sine
    ldr r1, =0x040000A0
    ldr r2, =0xB6400004
    add r3, r4, #0xBC
    stmia r3, {r0-r2}
    ldr r0, =sine16
    ldr r1, =0x040000A4
    add r3, r4, #0xC8
    stmia r3, {r0-r2}
    ldr r0, =0x0080FC00         @ timers 0 and 1: 1024 cycles per sample
    str r0, [r4, #0x100]
    str r0, [r4, #0x104]
    ldr r0, =600000
1:  subs r0, r0, #1
    bne 1b
    ldr r0, =0xBD77             @ noise joins on both sides
    strh r0, [r4, #0x80]
    ldr r0, =0x6000             @ envelope 6
    strh r0, [r4, #0x78]
    ldr r0, =0x8078             @ trigger; 7-bit mode
    strh r0, [r4, #0x7C]
    snd_idle
    .include "snd_sine.inc"
