@ Timer interrupts landing in a THUMB loop that never halts: every interrupt returns into the
@ THUMB code with its registers and flags intact, and the loop keeps its invariants.
@ COUNTERS+0: timer 0 interrupts.
    .include "dev_common.inc"
    .global _start
    .arm
_start:
    dev_start
    ldr r0, =0x00C0FC00         @ timer 0: every 1024 cycles, interrupt
    str r0, [r4, #0x100]
    mov r0, #0x08
    strh r0, [r6]
    mov r0, #1
    strh r0, [r6, #8]
    adr r0, thumb_loop + 1
    bx r0

    .thumb
    .align 2
thumb_loop:
    ldr r7, =COUNTERS
    mov r4, #0                  @ passes
    mov r5, #0                  @ 3 x passes
    mov r6, #1                  @ stays 1 while no flag is lost
1:  add r4, #1
    add r5, #3
    mov r0, r4
    lsl r1, r0, #1
    add r1, r0                  @ r1 = 3 x passes, computed afresh
    cmp r1, r5
    bne 2f                      @ a register changed under the loop
    ldr r0, [r7]
    cmp r0, #50
    blo 1b
    mov r0, #0
    ldr r1, =IO_IRQ
    strh r0, [r1, #8]           @ IME off
    ldr r0, =pass
    bx r0
2:  mov r0, #1
    ldr r1, =fail
    bx r1
    .ltorg

    .arm
    .align 2
irq_handler:
    acknowledge_irqs
    ldr r12, [r3]
    add r12, r12, #1
    str r12, [r3]
    @ Scratch registers and flags are the BIOS vector's to restore: spoil them.
    mov r2, #0
    mov r3, #0
    mov r12, #0
    cmp r2, #1
    bx lr

    define_report
