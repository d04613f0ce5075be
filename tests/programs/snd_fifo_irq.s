@ Direct Sound A fed by the CPU: timer 0 clocks FIFO A at 16384 Hz, timer 1 counts 16 of its
@ overflows and interrupts, and the handler writes the next 16 bytes of the 32-sample sine
@ (512 Hz) into the FIFO with four word stores. No DMA. Right side only, at 100 %.
    .include "snd_common.inc"
    .equ NEXT, 0x03000020       @ the handler's position in the sine period
    .equ HANDLER_SLOT, 0x03007FFC
    snd_script
    w 0x82, 0x0906              @ SOUNDCNT_H: A right, 100 %, timer 0, FIFO reset
    snd_script_end
    ldr r0, =HANDLER_SLOT
    adr r1, irq_handler
    str r1, [r0]
    @ Prefill the whole period so the FIFO never runs dry.
    ldr r0, =sine
    ldmia r0, {r0-r3, r5-r8}
    add r9, r4, #0xA0
    stmia r9, {r0-r3}
    stmia r9, {r5-r8}
    ldr r0, =NEXT
    mov r1, #0
    str r1, [r0]
    add r6, r4, #0x200
    mov r0, #0x10               @ IE: timer 1
    strh r0, [r6]
    mov r0, #1
    strh r0, [r6, #8]           @ IME
    ldr r0, =0x00C4FFF0         @ timer 1: count-up, interrupt, every 16 overflows
    str r0, [r4, #0x104]
    ldr r0, =0x0080FC00         @ timer 0: 1024 cycles per sample
    str r0, [r4, #0x100]
    snd_idle

@ Called by the BIOS interrupt vector in IRQ mode with r0 = IO; may use r0-r3 and r12.
irq_handler:
    add r1, r0, #0x200
    ldrh r2, [r1, #2]
    strh r2, [r1, #2]           @ acknowledge
    ldr r12, =NEXT
    ldr r3, [r12]
    ldr r1, =sine
    add r1, r1, r3
    eor r3, r3, #16             @ the other half next time
    str r3, [r12]
    ldr r2, [r1], #4
    str r2, [r0, #0xA0]
    ldr r2, [r1], #4
    str r2, [r0, #0xA0]
    ldr r2, [r1], #4
    str r2, [r0, #0xA0]
    ldr r2, [r1], #4
    str r2, [r0, #0xA0]
    bx lr
    .ltorg
    .include "snd_sine.inc"
