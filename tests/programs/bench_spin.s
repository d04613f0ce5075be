@ bench_halt's load with a spinning main loop: the same burst of work per VBlank interrupt,
@ and between them the CPU polls the frame count in internal RAM instead of halting, as many
@ rips wait. Counts frames at 0x03000010.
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
    ldr r2, =0x03000010
    mov r4, #0
idle:
    ldr r1, [r2]
    cmp r1, r4
    beq idle                @ spin until the handler counts a frame
    mov r4, r1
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
