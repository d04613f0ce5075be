@ Modes, PSR transfers, interworking, software interrupts into the BIOS image and VBlank
@ interrupts taken both while halted and in the middle of a busy ARM loop.
@ Stores RESULT_PASS, or RESULT_FAIL_BASE + n for the first failing check n (the value
@ seen and the value wanted are left at RESULT_ADDR + 4 and + 8).
    .include "result.inc"
    .global _start
    .arm
    .equ IO, 0x04000000
    .equ IRQ_FLAGS, 0x03007FF8      @ BIOS interrupt-wait flags
    .equ IRQ_VECTOR, 0x03007FFC     @ handler address the BIOS jumps to
    .equ TICKS, 0x03000010          @ counted by the handler

_start:
    ldr r10, =RESULT_ADDR
    mov r11, #0

    @ 1: after reset: system mode, IRQs enabled, FIQs disabled, ARM state
    mrs r3, cpsr
    and r3, r3, #0xFF
    mov r4, #0x5F
    bl check_eq

    @ 2-3: IRQ mode has its own r13; system mode's is kept
    mov r0, sp
    msr cpsr_c, #0xD2
    mov r3, sp
    ldr r4, =0x03007FA0
    bl check_eq
    msr cpsr_c, #0x1F
    mov r3, sp
    mov r4, r0
    bl check_eq

    @ 4: the SPSR of IRQ mode holds what MSR wrote there; only the selected byte changes
    msr cpsr_c, #0xD2
    ldr r0, =0xF00000D3
    msr spsr_fc, r0
    mov r1, #0x1F
    msr spsr_c, r1
    mrs r3, spsr
    ldr r4, =0xF000001F
    msr cpsr_c, #0x1F
    bl check_eq

    @ 5: MSR of the flags only
    mov r0, #0x60000000
    msr cpsr_f, r0
    mrs r3, cpsr
    and r3, r3, #0xF0000000
    mov r4, #0x60000000
    bl check_eq

    @ 6: MSR with the T bit continues in THUMB state, BX PC comes back to ARM
    mov r5, #0
    msr cpsr_c, #0x3F
    .thumb
    movs r5, #7                     @ at a word address + 4
    nop
    bx pc                           @ word-aligned: continues in ARM state 4 bytes on
    nop
    .arm
    mrs r3, cpsr
    and r3, r3, #0x20
    add r3, r3, r5                  @ T clear again, r5 = 7 from THUMB
    mov r4, #7
    bl check_eq

    @ 7-9: Div through the BIOS image: a software interrupt from ARM state that comes
    @ back to system mode with the flags it left with
    mov r0, #0
    msr cpsr_f, #0x90000000         @ N and V
    mvn r0, #6                      @ -7
    mov r1, #2
    swi 0x060000
    mrs r6, cpsr
    mov r7, r1
    mov r3, r0
    mvn r4, #2                      @ -3
    bl check_eq
    mov r3, r7
    mvn r4, #0                      @ remainder -1
    bl check_eq
    ldr r3, =0xF00000FF
    and r3, r6, r3
    ldr r4, =0x9000001F             @ (the MSRs above cleared the FIQ disable bit)
    bl check_eq

    @ 10: a high-level service from ARM state (Sqrt)
    ldr r0, =1000000
    swi 0x080000
    mov r3, r0
    ldr r4, =1000
    bl check_eq

    @ Interrupts: VBlank requests with a handler that counts and acknowledges them.
    ldr r0, =irq_handler
    ldr r1, =IRQ_VECTOR
    str r0, [r1]
    ldr r1, =TICKS
    mov r0, #0
    str r0, [r1]
    ldr r12, =IO
    mov r0, #8                      @ DISPSTAT: VBlank interrupt request on
    strh r0, [r12, #4]
    mov r0, #1
    add r1, r12, #0x200
    strh r0, [r1]                   @ IE = VBlank
    str r0, [r12, #0x208]           @ IME = 1

    @ 11: VBlankIntrWait halts until the handler has seen one VBlank
    swi 0x050000
    ldr r1, =TICKS
    ldr r3, [r1]
    mov r4, #1
    bl check_eq

    @ 12-13: an interrupt in the middle of an ARM loop returns into it with every
    @ register intact
    ldr r4, =0x44444444
    ldr r5, =0x55555555
    ldr r6, =0x66666666
    ldr r7, =0x77777777
    ldr r8, =0x88888888
    ldr r9, =0x99999999
    ldr r1, =TICKS
    ldr r2, [r1]
    add r2, r2, #3                  @ wait for three more VBlanks
    mov r0, #0
spin:
    adds r0, r0, #1                 @ flags change all the time
    ldr r3, [r1]
    cmp r3, r2
    bne spin
    ldr r12, =0x44444444
    eor r12, r12, r4
    ldr r3, =0x55555555
    eor r3, r3, r5
    orr r12, r12, r3
    ldr r3, =0x66666666
    eor r3, r3, r6
    orr r12, r12, r3
    ldr r3, =0x77777777
    eor r3, r3, r7
    orr r12, r12, r3
    ldr r3, =0x88888888
    eor r3, r3, r8
    orr r12, r12, r3
    ldr r3, =0x99999999
    eor r3, r3, r9
    orr r3, r12, r3
    mov r4, #0
    bl check_eq
    cmp r0, #1000                   @ the loop really ran for a while
    movhi r3, #1
    movls r3, #0
    mov r4, #1
    bl check_eq

    @ 14: the mode is still system with IRQs enabled
    mrs r3, cpsr
    and r3, r3, #0xFF
    mov r4, #0x1F
    bl check_eq

    @ 15: MSR control in user mode is ignored
    msr cpsr_c, #0x10
    msr cpsr_c, #0x1F
    mrs r3, cpsr
    and r3, r3, #0x1F
    mov r4, #0x10
    bl check_eq

    ldr r0, =RESULT_PASS
    str r0, [r10]
done:
    b done

@ Called by the BIOS interrupt handler in IRQ mode with r0 = 0x04000000, return by BX LR.
irq_handler:
    ldr r1, [r0, #0x200]            @ IE in the low half, IF in the high half
    and r1, r1, r1, lsr #16
    add r2, r0, #0x200
    strh r1, [r2, #2]               @ acknowledge
    ldr r2, =IRQ_FLAGS
    ldrh r3, [r2]
    orr r3, r3, r1
    strh r3, [r2]
    ldr r2, =TICKS
    ldr r3, [r2]
    add r3, r3, #1
    str r3, [r2]
    bx lr

@ Next check: r3 must equal r4, else the failure code is stored and the program stops.
check_eq:
    add r11, r11, #1
    cmp r3, r4
    bxeq lr
    str r3, [r10, #4]
    str r4, [r10, #8]
    ldr r0, =RESULT_FAIL_BASE
    add r0, r0, r11
    str r0, [r10]
1:  b 1b
    .ltorg
