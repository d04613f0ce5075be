@ Timers seen from a program: overflow interrupts at a fixed interval while the CPU halts
@ between them, and a count-up cascade 0 -> 1 -> 2.
@ COUNTERS+0: timer 0 interrupts, +4: timer 1 interrupts, +8..: timer 3 readings per interrupt.
    .include "dev_common.inc"
    .global _start
    .arm
_start:
    dev_start
    add r11, r4, #0x100         @ timer registers

    @ Timer 3 runs free at one tick per cycle and is the clock of the checks.
    ldr r0, =0x00800000
    str r0, [r4, #0x10C]
    @ Timer 0: 1024 cycles per overflow, with interrupt.
    ldr r0, =0x00C0FC00
    str r0, [r4, #0x100]
    mov r0, #0x08               @ IE: timer 0
    strh r0, [r6]
    mov r0, #1
    strh r0, [r6, #8]           @ IME

wait_timer0:
    halt
    ldr r0, [r5]
    cmp r0, #6
    blo wait_timer0
    mov r0, #0
    str r0, [r4, #0x100]        @ timer 0 off

    @ 1-5: the handler ran every 1024 cycles, to the cycle (the same path each time).
    add r7, r5, #8
    mov r8, #1
intervals:
    ldr r0, [r7, r8, lsl #2]
    sub r9, r8, #1
    ldr r1, [r7, r9, lsl #2]
    sub r0, r0, r1
    mov r0, r0, lsl #16         @ the clock is 16 bits
    mov r0, r0, lsr #16
    mov r10, r8                 @ check number = interval number
    ldr r12, =1024
    cmp r0, r12
    movne r0, r10
    bne fail
    add r8, r8, #1
    cmp r8, #6
    blo intervals

    @ Cascade: timer 0 every 256 cycles, timer 1 counts up from 0xFFFC (overflows every 4th,
    @ with interrupt), timer 2 counts timer 1's overflows.
    ldr r0, =0x00840000         @ timer 2: count-up, from 0
    str r0, [r4, #0x108]
    ldr r0, =0x00C4FFFC         @ timer 1: count-up, interrupt
    str r0, [r4, #0x104]
    ldr r0, =0x0080FF00         @ timer 0: no interrupt
    str r0, [r4, #0x100]
    mov r0, #0x10               @ IE: timer 1 only
    strh r0, [r6]
wait_timer1:
    halt
    ldr r0, [r5, #4]
    cmp r0, #5
    blo wait_timer1
    mov r0, #0
    strh r0, [r11, #0x02]       @ timer 0 off freezes the cascade
    strh r0, [r6, #8]           @ IME off
    @ 6: timer 2 counted exactly the five overflows of timer 1.
    ldrh r0, [r11, #0x08]
    check_eq r0, 5, 6
    @ 7: timer 1 reads as a count-up counter between its reload and 0xFFFF.
    ldrh r0, [r11, #0x04]
    check_range r0, 0xFFFC, 0xFFFF, 7
    @ 8: timer 0 did not raise its request (interrupt bit clear).
    ldrh r0, [r6, #2]
    tst r0, #0x08
    movne r0, #8
    bne fail
    b pass

@ Called by the BIOS vector in IRQ mode with r0 = 0x04000000; may use r0-r3 and r12.
irq_handler:
    acknowledge_irqs
    tst r2, #0x08
    beq 1f
    add r12, r0, #0x100
    ldrh r12, [r12, #0x0C]      @ timer 3 reading for the interval checks
    ldr r1, [r3]
    add r0, r3, #8
    str r12, [r0, r1, lsl #2]
    add r1, r1, #1
    str r1, [r3]
1:  tst r2, #0x10
    ldrne r1, [r3, #4]
    addne r1, r1, #1
    strne r1, [r3, #4]
    bx lr

    define_report
