@ Waits for VBlank interrupts in a halt loop forever, counting them at COUNTERS: the shape of
@ a music driver that sleeps between frames. Used by the speed benchmark.
    .include "dev_common.inc"
    .global _start
    .arm
_start:
    dev_start
    mov r0, #0x08
    strh r0, [r4, #4]
    mov r0, #0x01
    strh r0, [r6]
    mov r0, #1
    strh r0, [r6, #8]
1:  halt
    b 1b

irq_handler:
    add r1, r0, #0x200
    ldrh r2, [r1, #2]
    strh r2, [r1, #2]
    ldr r3, =COUNTERS
    ldr r12, [r3]
    add r12, r12, #1
    str r12, [r3]
    bx lr
    .ltorg
