@ CPU-bound THUMB load for the speed benchmark, shaped like a sound driver's inner loop
@ running from the cartridge: never halts. Each pass of the loop runs THUMB_LOOP_INSNS
@ instructions (a BL pair counts as two) and counts itself in the word at 0x03000010.
    .syntax unified
    .global _start
    .equ THUMB_LOOP_INSNS, 24
    .arm
_start:
    ldr sp, =0x03007F00
    ldr r0, =loop_start
    bx r0
    .ltorg

    .include "thumb_bench_loop.inc"
