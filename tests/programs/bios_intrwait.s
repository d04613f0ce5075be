@ IntrWait and VBlankIntrWait in the BIOS image, driven by a VBlank interrupt whose handler
@ records the request at 0x03007FF8 as the BIOS expects.
@ ARM part: IntrWait(0, 1) with the flag already recorded returns at once and clears it;
@ then IntrWait(1, 1) returns once per frame, at the start of VBlank (line 160), with the flag
@ cleared. THUMB part: the same with VBlankIntrWait. Every return adds one to the word at
@ FRAMES; after 8 + 8 returns the result word becomes RESULT_PASS and the waits go on.
    .include "result.inc"
    .equ FRAMES, 0x03000010
    .equ IRQ_FLAGS, 0x03007FF8
    .equ IRQ_VECTOR, 0x03007FFC
    .global _start
    .arm
_start:
    ldr r10, =RESULT_ADDR
    ldr r9, =FRAMES
    ldr r8, =IRQ_FLAGS
    ldr r4, =0x04000000
    ldr r0, =IRQ_VECTOR
    adr r1, irq_handler
    str r1, [r0]

    @ 1: a flag recorded before the wait, no discard: returns at once, flag cleared
    mov r0, #1
    strh r0, [r8]
    mov r0, #0
    mov r1, #1
    swi 0x040000
    ldrh r2, [r8]
    cmp r2, #0
    movne r0, #1
    bne fail

    @ VBlank interrupt on: DISPSTAT bit 3, IE bit 0, IME
    mov r0, #8
    strh r0, [r4, #4]
    add r5, r4, #0x200
    mov r0, #1
    strh r0, [r5]               @ IE
    str r0, [r5, #8]            @ IME

    @ 2: with discard, a stale flag does not count: each return is a new VBlank
    mov r0, #1
    strh r0, [r8]
    mov r7, #8
arm_wait:
    mov r0, #1
    mov r1, #1
    swi 0x040000
    bl after_wait
    subs r7, r7, #1
    bne arm_wait

    @ THUMB part
    ldr r0, =thumb_part
    bx r0

@ After a return: line 160 (check 3), flag cleared (check 4), one more frame counted.
after_wait:
    ldrh r2, [r4, #6]           @ VCOUNT
    cmp r2, #160
    movne r0, #3
    bne fail
    ldrh r2, [r8]
    tst r2, #1
    movne r0, #4
    bne fail
    ldr r2, [r9]
    add r2, r2, #1
    str r2, [r9]
    bx lr

fail:
    ldr r1, =RESULT_FAIL_BASE
    add r0, r0, r1
    str r0, [r10]
1:  b 1b

@ The program's interrupt handler, called by the BIOS in IRQ mode: acknowledge and record.
irq_handler:
    ldr r0, =0x04000200
    ldrh r1, [r0, #2]           @ IF
    strh r1, [r0, #2]
    ldr r2, =IRQ_FLAGS
    ldrh r3, [r2]
    orr r3, r3, r1
    strh r3, [r2]
    bx lr
    .ltorg

    .thumb
    .align 2
    .thumb_func
thumb_part:
    mov r7, #8
thumb_wait:
    swi 5                       @ VBlankIntrWait
    ldr r0, =after_wait
    bl call_r0
    sub r7, #1
    bne thumb_wait
    ldr r0, =RESULT_PASS
    ldr r1, =RESULT_ADDR
    str r0, [r1]
forever:
    swi 5
    ldr r0, =after_wait
    bl call_r0
    b forever
call_r0:
    bx r0
    .align 2
    .ltorg
