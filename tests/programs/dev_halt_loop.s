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

    counting_irq_handler
    .ltorg
