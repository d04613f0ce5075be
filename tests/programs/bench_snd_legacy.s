@ The four legacy channels at once, for the sound share benchmark: tone 1 and tone 2 play a
@ melody that moves at every VBlank (frequency writes, a new trigger with its envelope every
@ eighth frame), the wave channel plays a 32-sample wave and the noise channel ticks along.
    .arm
    .global _start
    .equ IO, 0x04000000
    .equ FRAME, 0x03000020
_start:
    ldr sp, =0x03007F00
    ldr r0, =0x03007FFC
    adr r1, irq_handler
    str r1, [r0]
    ldr r4, =IO
    mov r0, #0x80
    strh r0, [r4, #0x84]             @ master on
    ldr r0, =0xFF77
    strh r0, [r4, #0x80]             @ all four on both sides, master 7/7
    mov r0, #2
    strh r0, [r4, #0x82]             @ legacy at 100 %
    @ wave RAM (bank 0, written while bank 1 is selected), then DAC on
    mov r0, #0x40
    strh r0, [r4, #0x70]
    ldr r0, =0x89ABCDEF
    str r0, [r4, #0x90]
    ldr r0, =0xFEDCBA98
    str r0, [r4, #0x94]
    ldr r0, =0x76543210
    str r0, [r4, #0x98]
    ldr r0, =0x01234567
    str r0, [r4, #0x9C]
    mov r0, #0x80
    strh r0, [r4, #0x70]
    ldr r0, =0x2000
    strh r0, [r4, #0x72]             @ wave volume 100 %
    ldr r0, =0x8000 + 1750
    strh r0, [r4, #0x74]
    ldr r0, =0xF300
    strh r0, [r4, #0x78]             @ noise envelope 15, falling every 3
    ldr r0, =0x8031
    strh r0, [r4, #0x7C]             @ noise: shift 3, divisor 1, trigger
    mov r0, #8
    strh r0, [r4, #4]                @ VBlank interrupt
    add r6, r4, #0x200
    mov r0, #1
    strh r0, [r6]
    strh r0, [r6, #8]
main:
    ldr r12, =0x04000200
    strb r12, [r12, #0x101]
    b main

irq_handler:
    add r1, r0, #0x200
    ldrh r2, [r1, #2]
    strh r2, [r1, #2]
    ldr r3, =FRAME
    ldr r2, [r3]
    add r2, r2, #1
    str r2, [r3]
    ldr r12, =notes
    and r1, r2, #15
    add r12, r12, r1, lsl #1
    ldrh r1, [r12]
    tst r2, #7
    orreq r1, r1, #0x8000            @ a new note every eighth frame
    ldr r12, =0xA2F4                 @ duty 50 %, envelope 10 falling every 2... for tone 1
    streqh r12, [r0, #0x62]
    streqh r12, [r0, #0x68]
    strh r1, [r0, #0x64]
    add r1, r1, #100
    strh r1, [r0, #0x6C]
    tst r2, #31
    ldreq r1, =0x8000 + 1750
    streqh r1, [r0, #0x74]
    ldreq r1, =0x8031
    streqh r1, [r0, #0x7C]
    bx lr
    .ltorg
    .balign 2
notes:
    .hword 1546, 1602, 1650, 1673, 1714, 1750, 1783, 1798
    .hword 1798, 1783, 1750, 1714, 1673, 1650, 1602, 1546
