@ Stop: the CPU stops with timer and VBlank interrupts enabled; neither wakes it and the timer
@ does not count. Only a keypad, game pak or serial request does (the test raises one).
@ COUNTERS+0: 1 before the stop, 2 after it; +4: keypad interrupts; +8: timer 0 at the stop.
    .include "dev_common.inc"
    .global _start
    .arm
_start:
    dev_start
    add r7, r4, #0x100

    mov r0, #0x08
    strh r0, [r4, #4]           @ VBlank requests
    ldr r0, =0x00C0FF00         @ timer 0: 256 cycles, interrupt
    str r0, [r7]
    ldr r0, =0x1009             @ IE: keypad, timer 0, VBlank
    strh r0, [r6]
    mov r0, #1
    strh r0, [r6, #8]

    @ Let the timer run a little, then stop with its count noted.
    mov r0, #200
1:  subs r0, r0, #1
    bne 1b
    mov r0, #0
    strh r0, [r6, #8]           @ IME off while noting the state
    ldrh r0, [r7]
    str r0, [r5, #8]
    mov r0, #1
    str r0, [r5]
    mov r0, #1
    strh r0, [r6, #8]
    mov r0, #0x80
    strb r0, [r6, #0x101]       @ stop
    mov r0, #2
    str r0, [r5]

    @ 1: woken by the keypad request
    ldr r0, [r5, #4]
    check_eq r0, 1, 1
    mov r0, #0
    strh r0, [r6, #8]
    strh r0, [r7, #2]           @ timer 0 off
    b pass

irq_handler:
    acknowledge_irqs
    tst r2, #0x1000
    ldrne r12, [r3, #4]
    addne r12, r12, #1
    strne r12, [r3, #4]
    bx lr

    define_report
