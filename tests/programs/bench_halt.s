@ Mostly idle load for the speed benchmark: a short burst of work per VBlank interrupt,
@ halted the rest of the frame, as a sound driver's main loop is. Counts frames at 0x03000010.
    .arm
    .global _start
_start:
    ldr r0, =0x04000000
    ldr r1, =irq_handler
    ldr r2, =0x03007FFC
    str r1, [r2]
    mov r1, #8              @ DISPSTAT: VBlank interrupt enable
    strh r1, [r0, #4]
    add r3, r0, #0x200
    mov r1, #1
    strh r1, [r3]           @ IE = VBlank
    strh r1, [r3, #8]       @ IME = 1
idle:
    mov r1, #0
    strb r1, [r3, #0x101]   @ HALTCNT: halt until an interrupt
    b idle

irq_handler:
    ldr r0, =0x04000202
    mov r1, #1
    strh r1, [r0]           @ acknowledge VBlank
    ldr r2, =0x03000010
    ldr r1, [r2]
    add r1, r1, #1
    str r1, [r2]
    mov r1, #2000           @ about 7% of a frame of work
work:
    subs r1, r1, #1
    bne work
    bx lr
    .ltorg
