@ CPU-bound THUMB load for the speed benchmark, shaped like a sound driver's inner loop
@ running from the cartridge: never halts. Each pass of the loop runs THUMB_LOOP_INSNS
@ instructions (a BL pair counts as two) and counts itself in the word at 0x03000010.
    .syntax unified
    .global _start
    .equ THUMB_LOOP_INSNS, 24
    .arm
_start:
    ldr sp, =0x03007F00
    ldr r0, =loop_start
    bx r0
    .ltorg

    .thumb
    .thumb_func
loop_start:
    ldr r6, =0x03000010         @ pass counter; work buffer at +0x10
    movs r7, #0
    movs r0, #1
    movs r1, #3
loop:
    adds r0, r0, r1             @ 1
    lsls r2, r0, #3             @ 2
    eors r1, r2                 @ 3
    ldr r3, [r6, #0x10]         @ 4
    adds r3, #1                 @ 5
    str r3, [r6, #0x10]         @ 6
    ldrb r4, [r6, #0x11]        @ 7
    strh r4, [r6, #0x14]        @ 8
    muls r4, r1                 @ 9
    lsrs r5, r0, #2             @ 10
    cmp r5, r2                  @ 11
    bhi 1f                      @ 12
1:  mov r8, r0                  @ 13
    push {r0, r1}               @ 14
    bl mix                      @ 15, 16 (+ 17, 18 in mix)
    pop {r0, r1}                @ 19
    ldrh r5, [r6, #0x14]        @ 20
    subs r5, r5, r4             @ 21
    adds r7, #1                 @ 22
    str r7, [r6]                @ 23
    b loop                      @ 24
    .ltorg

    .thumb_func
mix:
    asrs r3, r0, #1
    bx lr
