@ Waits for the display without interrupts, from the cartridge: ARM polls VCOUNT for line 160
@ and for leaving it, then IF for the VBlank request; THUMB polls DISPSTAT's VBlank flag. Ten
@ frames each. COUNTERS+0: frames.
    .include "dev_common.inc"
    .global _start
    .arm
_start:
    dev_start
    mov r7, #10
1:  ldrh r0, [r4, #6]
    cmp r0, #160
    bne 1b                      @ idle until line 160
2:  ldrh r0, [r4, #6]
    cmp r0, #160
    beq 2b                      @ idle while on it
    bl count
    subs r7, r7, #1
    bne 1b

    mov r0, #0x08
    strh r0, [r4, #4]           @ VBlank requests, IME stays off
    mov r7, #10
3:  ldrh r0, [r6, #2]
    tst r0, #1
    beq 3b                      @ idle until IF shows VBlank
    strh r0, [r6, #2]           @ acknowledged
    bl count
    subs r7, r7, #1
    bne 3b

    adr r0, thumb_part + 1
    bx r0

count:
    ldr r0, [r5]
    add r0, r0, #1
    str r0, [r5]
    bx lr

    .thumb
    .align 2
thumb_part:
    mov r7, #10
1:  ldrh r0, [r4, #4]
    lsr r0, r0, #1
    bcc 1b                      @ idle until VBlank
2:  ldrh r0, [r4, #4]
    lsr r0, r0, #1
    bcs 2b                      @ idle while in it
    ldr r0, [r5]
    add r0, #1
    str r0, [r5]
    sub r7, #1
    bne 1b
    ldr r0, =pass
    bx r0
    .ltorg

    .arm
    .align 2
irq_handler:
    bx lr

    define_report
