@ Copies a THUMB wait loop to work RAM and waits there for a frame count in work RAM that the
@ VBlank handler keeps, 30 frames; the loop keeps its loaded value and flags as it spins.
    .include "dev_common.inc"
    .equ FRAMES, 0x02030000
    .equ CODE_COPY, 0x02000100
    .global _start
    .arm
_start:
    dev_start
    ldr r0, =thumb_block
    ldr r1, =CODE_COPY
    ldr r2, =thumb_block_end
1:  ldr r3, [r0], #4
    str r3, [r1], #4
    cmp r0, r2
    blo 1b
    enable_vblank_irq
    ldr r0, =CODE_COPY + 1
    bx r0
    .ltorg

    .thumb
    .align 2
thumb_block:
    ldr r2, =FRAMES
    mov r3, #0
1:  ldr r1, [r2]
    cmp r1, r3
    beq 1b                      @ idle
    mov r3, r1
    cmp r3, #30
    blo 1b
    ldr r0, =pass
    bx r0
    .ltorg
thumb_block_end:

    .arm
    .align 2
irq_handler:
    acknowledge_irqs
    ldr r3, =FRAMES
    ldr r12, [r3]
    add r12, r12, #1
    str r12, [r3]
    bx lr

    define_report
