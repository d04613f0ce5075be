@ Never halts: a register-only loop with a branch, the worst case for the execution loop.
@ Counts its passes in r0. Used by the speed benchmark.
    .global _start
    .arm
_start:
    mov r0, #0
    mov r1, #1
1:  add r0, r0, #1
    eor r2, r0, r1, lsl #3
    adds r1, r1, r2
    subs r3, r0, r1
    b 1b
