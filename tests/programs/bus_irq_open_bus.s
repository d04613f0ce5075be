@ The protected BIOS reads as the last opcode the BIOS fetched: the start-up value before
@ any interrupt, the IRQ handler's opcode once an interrupt has gone through the BIOS.
@ Stores RESULT_PASS, or RESULT_FAIL_BASE + n for the first failing check n.
    .include "result.inc"
    .global _start
    .arm
_start:
    ldr r10, =RESULT_ADDR
    mov r11, #0

    @ 1: before any interrupt
    mov r0, #0
    ldr r3, [r0]
    ldr r4, =0xE129F000
    bl check_eq

    @ 2: a byte of it
    ldrb r3, [r0, #1]
    mov r4, #0xF0
    bl check_eq

    @ Timer 0 overflows after 16 cycles and requests an interrupt.
    ldr r0, =0x03007FFC
    adr r1, irq
    str r1, [r0]
    ldr r9, =0x03000100         @ handler flag
    mov r1, #0
    str r1, [r9]
    ldr r0, =0x04000200
    mov r1, #8
    strh r1, [r0]               @ IE = timer 0
    mov r1, #1
    strh r1, [r0, #8]           @ IME
    ldr r0, =0x04000100
    ldr r1, =0x00C0FFF0         @ TM0CNT: reload 0xFFF0, enabled, IRQ
    str r1, [r0]

    ldr r2, =100000             @ bounded wait
wait:
    ldr r1, [r9]
    cmp r1, #0
    bne taken
    subs r2, r2, #1
    bne wait
taken:
    @ 3: the handler ran
    mov r3, r1
    mov r4, #1
    bl check_eq

    @ 4: the handler saw the IRQ opcode already
    ldr r3, [r9, #4]
    ldr r4, =0xE55EC002
    bl check_eq

    @ 5: and so does the interrupted code afterwards
    mov r0, #0
    ldr r3, [r0]
    bl check_eq

    @ 6: halfword at offset 2
    ldrh r3, [r0, #2]
    ldr r4, =0xE55E
    bl check_eq

    ldr r0, =RESULT_PASS
    str r0, [r10]
done:
    b done

@ IRQ handler, called by the BIOS: stop the timer, acknowledge, record.
irq:
    ldr r0, =0x04000100
    mov r1, #0
    strh r1, [r0, #2]
    ldr r0, =0x04000202
    mov r1, #8
    strh r1, [r0]
    mov r1, #0
    ldr r2, [r1]
    ldr r0, =0x03000100
    str r2, [r0, #4]
    mov r1, #1
    str r1, [r0]
    bx lr

    define_counted_check
