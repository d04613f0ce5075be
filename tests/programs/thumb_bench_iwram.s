@ The THUMB benchmark loop run from internal RAM, where drivers keep their hottest THUMB code:
@ copied there from the cartridge at start. Never halts; counts its passes in the word at
@ 0x03000010.
    .syntax unified
    .global _start
    .equ THUMB_LOOP_INSNS, 24
    .equ COPY, 0x03001000
    .arm
_start:
    ldr sp, =0x03007F00
    ldr r0, =code_start
    ldr r1, =COPY
    ldr r2, =code_end
1:  ldr r3, [r0], #4
    str r3, [r1], #4
    cmp r0, r2
    blo 1b
    ldr r0, =COPY + 1
    bx r0
    .ltorg

    .balign 4
code_start:
    .include "thumb_bench_loop.inc"
    .balign 4
code_end:
