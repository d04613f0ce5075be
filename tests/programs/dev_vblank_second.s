@ Waits in a halt loop for VBlank interrupts for one emulated second, measured by timer 3
@ (prescaler 1024, 16384 ticks), and expects 59 or 60 of them.
@ COUNTERS+0: VBlanks so far, +4: VBlanks counted in the second (set when it ends).
    .include "dev_common.inc"
    .global _start
    .arm
_start:
    dev_start

    mov r0, #0x08
    strh r0, [r4, #4]           @ VBlank requests
    ldr r0, =0x41               @ IE: VBlank, timer 3
    strh r0, [r6]
    ldr r0, =0x00C3C000         @ timer 3: 16384 ticks of 1024 cycles, interrupt
    add r1, r4, #0x100
    str r0, [r1, #0x0C]
    mov r0, #1
    strh r0, [r6, #8]

wait:
    halt
    ldr r0, [r5, #4]
    cmp r0, #0
    beq wait
    mov r0, #0
    strh r0, [r6, #8]
    ldr r0, [r5, #4]
    check_range r0, 59, 60, 1
    b pass

irq_handler:
    acknowledge_irqs
    tst r2, #0x01
    ldrne r12, [r3]
    addne r12, r12, #1
    strne r12, [r3]
    tst r2, #0x40               @ the second is over
    ldrne r12, [r3]
    strne r12, [r3, #4]
    bx lr

    define_report
