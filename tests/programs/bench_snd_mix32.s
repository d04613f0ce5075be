@ A Direct Sound driver as real rips have them, for the sound share benchmark: timer 0 clocks
@ FIFO A at 31536 Hz (532 cycles, 528 samples per video frame), DMA 1 feeds it from a double
@ buffer in internal work RAM, and at each VBlank the driver restarts the DMA on the half just
@ mixed and mixes the next 528 samples of four voices (a 256-entry wave at four pitches) into
@ the other half, from an ARM loop in internal work RAM. Left and right at 100 %.
    .arm
    .global _start
    .equ IO, 0x04000000
    .equ BUFFER, 0x03001000          @ two halves of 528 bytes
    .equ HALF, 528
    .equ STATE, 0x03000020           @ +0: half being played (0 or 1), +4..+16: voice phases
    .equ MIX, 0x03000100
_start:
    ldr sp, =0x03007F00
    ldr r0, =mix_code
    ldr r1, =MIX
    ldr r2, =mix_end
1:  ldr r3, [r0], #4
    str r3, [r1], #4
    cmp r0, r2
    blo 1b
    ldr r0, =0x03007FFC
    adr r1, irq_handler
    str r1, [r0]
    ldr r4, =IO
    mov r0, #0x80
    strh r0, [r4, #0x84]             @ master on
    ldr r0, =0x0B06
    strh r0, [r4, #0x82]             @ A both sides, 100 %, timer 0, FIFO reset
    mov r0, #8
    strh r0, [r4, #4]                @ DISPSTAT: VBlank interrupt
    add r6, r4, #0x200
    mov r0, #1
    strh r0, [r6]                    @ IE: VBlank
    strh r0, [r6, #8]                @ IME
    ldr r0, =STATE
    mov r1, #0
    str r1, [r0]
    ldr r0, =BUFFER
    ldr r1, =0x040000A0
    ldr r2, =0xB6400004
    add r3, r4, #0xBC
    stmia r3, {r0-r2}
    ldr r0, =0x0080FDEC              @ timer 0: 0x10000 - 532
    str r0, [r4, #0x100]
main:
    ldr r12, =0x04000200
    strb r12, [r12, #0x101]          @ halt until VBlank
    ldr r0, =MIX
    mov lr, pc
    bx r0
    b main

@ VBlank: the other half starts playing.
irq_handler:
    add r1, r0, #0x200
    ldrh r2, [r1, #2]
    strh r2, [r1, #2]
    ldr r3, =STATE
    ldr r2, [r3]
    eor r2, r2, #1
    str r2, [r3]
    mov r1, #0
    strh r1, [r0, #0xC6]             @ DMA 1 off
    ldr r1, =BUFFER
    mov r12, #HALF
    mla r1, r2, r12, r1
    str r1, [r0, #0xBC]
    ldr r1, =0xB640
    strh r1, [r0, #0xC6]             @ and on again from the new half
    bx lr
    .ltorg

@ Mixes HALF samples into the half that is not playing. Runs from internal work RAM.
mix_code:
    stmfd sp!, {r4-r11, lr}
    ldr r10, =STATE
    ldr r0, [r10]
    eor r0, r0, #1
    ldr r1, =BUFFER
    mov r2, #HALF
    mla r1, r0, r2, r1               @ destination
    ldmib r10, {r4-r7}               @ four phases (8.8 fixed point)
    ldr r8, =wave
    mov r9, #HALF
mix_loop:
    mov r0, r4, lsr #8
    and r0, r0, #0xFF
    ldrsb r2, [r8, r0]
    mov r0, r5, lsr #8
    and r0, r0, #0xFF
    ldrsb r3, [r8, r0]
    add r2, r2, r3
    mov r0, r6, lsr #8
    and r0, r0, #0xFF
    ldrsb r3, [r8, r0]
    add r2, r2, r3
    mov r0, r7, lsr #8
    and r0, r0, #0xFF
    ldrsb r3, [r8, r0]
    add r2, r2, r3
    mov r2, r2, asr #2
    strb r2, [r1], #1
    add r4, r4, #0x0380
    add r5, r5, #0x0470
    add r6, r6, #0x0590
    add r7, r7, #0x0710
    subs r9, r9, #1
    bne mix_loop
    stmib r10, {r4-r7}
    ldmfd sp!, {r4-r11, lr}
    bx lr
    .ltorg
mix_end:

    .balign 4
wave:
    .include "snd_wave256.inc"
