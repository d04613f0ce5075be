@ A tour of the machine for the inspector's end-to-end test: starts in ARM, counts VBlank
@ interrupts in an ARM handler, visits supervisor mode and comes back, switches to THUMB and
@ waits in halt until five frames have passed; then it turns interrupts off and halts for
@ good in THUMB with r0 = frames seen and r7 = 0x600D.
    .arm
    .global _start
_start:
    ldr r0, =0x03007FFC
    ldr r1, =irq_handler
    str r1, [r0]
    ldr r4, =0x04000000
    mov r1, #8
    strh r1, [r4, #4]        @ DISPSTAT: VBlank interrupt enable
    add r5, r4, #0x200
    mov r1, #1
    strh r1, [r5]            @ IE = VBlank
    strh r1, [r5, #8]        @ IME = 1
    mrs r2, cpsr             @ supervisor mode and back: its own stack pointer
    bic r3, r2, #0x1F
    orr r3, r3, #0x13
    msr cpsr_c, r3
    ldr sp, =0x03007E00
    msr cpsr_c, r2
    adr r0, thumb_part + 1
    bx r0

    .thumb
    .align 2
thumb_part:
    ldr r6, =0x03000010      @ frame counter, kept by the handler
wait:
    mov r1, #0
    ldr r2, =0x04000301
    strb r1, [r2]            @ HALTCNT: halt until the next interrupt
    ldr r0, [r6]
    cmp r0, #5
    blt wait
    ldr r2, =0x04000208
    mov r1, #0
    strh r1, [r2]            @ IME = 0: nothing wakes the CPU any more
    ldr r7, =0x600D
    ldr r2, =0x04000301
    strb r1, [r2]
park:
    b park
    .pool

    .arm
    .align 2
irq_handler:
    ldr r0, =0x04000202
    mov r1, #1
    strh r1, [r0]            @ acknowledge VBlank
    ldr r2, =0x03000010
    ldr r1, [r2]
    add r1, r1, #1
    str r1, [r2]
    bx lr
    .ltorg
