@ bench_halt's load with a spinning main loop: the same burst of work per VBlank interrupt,
@ and between them the CPU polls the frame count in internal RAM instead of halting, as many
@ rips wait. Counts frames at 0x03000010.
    .include "bench_vblank_load.inc"
    .arm
    .global _start
_start:
    bench_vblank_setup
    ldr r2, =0x03000010
    mov r4, #0
idle:
    ldr r1, [r2]
    cmp r1, r4
    beq idle                @ spin until the handler counts a frame
    mov r4, r1
    b idle

    bench_vblank_handler
    .ltorg
