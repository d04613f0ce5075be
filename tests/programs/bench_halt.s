@ Mostly idle load for the speed benchmark: a short burst of work per VBlank interrupt,
@ halted the rest of the frame, as a sound driver's main loop is. Counts frames at 0x03000010.
    .include "bench_vblank_load.inc"
    .arm
    .global _start
_start:
    bench_vblank_setup
idle:
    mov r1, #0
    strb r1, [r3, #0x101]   @ HALTCNT: halt until an interrupt
    b idle

    bench_vblank_handler
    .ltorg
