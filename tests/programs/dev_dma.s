@ DMA seen from a program: immediate copies with every source and destination control in
@ 32- and 16-bit units, end interrupts, HBlank copies over a frame (fixed source, reloaded
@ destination, end interrupt per line) and VBlank copies with a decrementing destination.
@ COUNTERS+0: DMA0 end interrupts, +4: DMA2 end interrupts.
    .include "dev_common.inc"
    .equ BUF, 0x02000000        @ 16 words
    .equ LINES, 0x02000100      @ 161 halfwords: VCOUNT at each HBlank
    .equ SLOT, 0x02000300       @ 2 halfwords + sentinel
    .equ COUNTING, 0x02000400   @ halfwords 0, 1, 2, ... 319
    .equ BUF3, 0x02000800       @ 4 words
    .equ DMA0, 0x040000B0
    .equ DMA1, 0x040000BC
    .equ DMA2, 0x040000C8
    .equ DMA3, 0x040000D4

@ start_dma channel_base, src, dst, count, control: one stm writes SAD, DAD and CNT (the
@ control half last, so the enable edge comes with everything in place).
    .macro start_dma base, src, dst, count, control
    ldr r0, =\src
    ldr r1, =\dst
    ldr r2, =(\control << 16) | \count
    ldr r3, =\base
    stmia r3, {r0-r2}
    .endm

@ copy_check src, dst, count, control, expected, n: clears BUF, copies through DMA3 and
@ compares the four BUF words with the expected table.
    .macro copy_check src, dst, count, control, expected, n
    bl clear_buf
    start_dma DMA3, \src, \dst, \count, \control
    ldr r1, =\expected
    mov r3, #\n
    bl check_buf
    .endm

    .global _start
    .arm
_start:
    dev_start
    ldr r0, =0x0500             @ IE: DMA0 and DMA2 end
    strh r0, [r6]
    mov r0, #1
    strh r0, [r6, #8]

    @ Immediate 32-bit copies: increment, decrement, fixed, increment (3) for the source...
    copy_check words, BUF, 4, 0x8400, exp_1234, 1
    copy_check words + 12, BUF, 4, 0x8480, exp_4321, 2
    copy_check words + 4, BUF, 4, 0x8500, exp_2222, 3
    copy_check words, BUF, 4, 0x8580, exp_1234, 4
    @ ...and for the destination.
    copy_check words, BUF + 12, 4, 0x8420, exp_4321, 5
    copy_check words, BUF, 4, 0x8440, exp_4000, 6
    copy_check words, BUF, 4, 0x8460, exp_1234, 7
    @ 16-bit units: increment, and a decrementing destination.
    copy_check halves, BUF, 3, 0x8000, exp_h123, 8
    copy_check halves, BUF + 2, 2, 0x8020, exp_h21, 9
    @ 10: the channel switched itself off
    ldr r3, =DMA3
    ldrh r0, [r3, #10]
    check_eq r0, 0x8020 & 0x7FFF, 10

    @ 11: an immediate transfer with its end interrupt
    start_dma DMA0, words, BUF, 1, 0xC400
    mov r0, #20
1:  subs r0, r0, #1
    bne 1b
    ldr r0, [r5]
    check_eq r0, 1, 11

    @ One frame of HBlank transfers, from the start of one VBlank to the next:
    @ DMA1 copies VCOUNT (fixed source) into LINES; DMA2 copies two halfwords of COUNTING into
    @ SLOT, reloading the destination each time, and requests its end interrupt.
    ldr r0, =LINES
    mvn r1, #0
    mov r2, #0
2:  strh r1, [r0], #2
    add r2, r2, #1
    cmp r2, #161
    blo 2b
    ldr r0, =SLOT
    strh r1, [r0, #4]
    ldr r0, =COUNTING
    mov r2, #0
3:  strh r2, [r0], #2
    add r2, r2, #1
    cmp r2, #320
    blo 3b
    bl wait_vblank_start
    start_dma DMA1, IO + 6, LINES, 1, 0xA300
    start_dma DMA2, COUNTING, SLOT, 2, 0xE260
    bl wait_vblank_start
    ldr r3, =DMA1
    mov r0, #0
    strh r0, [r3, #10]
    ldr r3, =DMA2
    strh r0, [r3, #10]
    @ 12: LINES holds 0 ... 159 (no HBlank transfers during VBlank), 13: and no more
    ldr r0, =LINES
    mov r2, #0
4:  ldrh r1, [r0], #2
    cmp r1, r2
    movne r0, #12
    bne fail
    add r2, r2, #1
    cmp r2, #160
    blo 4b
    ldrh r1, [r0]
    check_eq r1, 0xFFFF, 13
    @ 14: SLOT got the last pair (318, 319) and nothing beyond it
    ldr r0, =SLOT
    ldr r1, [r0]
    check_eq r1, (319 << 16) | 318, 14
    ldrh r1, [r0, #4]
    check_eq r1, 0xFFFF, 15
    @ 16: one end interrupt per transfer
    ldr r0, [r5, #4]
    check_eq r0, 160, 16

    @ VBlank transfers: DMA3, 32-bit, source increment, destination decrement, three frames.
    start_dma DMA3, words, BUF3 + 12, 1, 0x9620
    bl wait_vblank_start
    bl wait_vblank_start
    bl wait_vblank_start
    ldr r3, =DMA3
    mov r0, #0
    strh r0, [r3, #10]
    ldr r0, =BUF3
    ldr r1, [r0, #12]
    check_eq r1, 0x11111111, 17
    ldr r1, [r0, #8]
    check_eq r1, 0x22222222, 18
    ldr r1, [r0, #4]
    check_eq r1, 0x33333333, 19
    ldr r1, [r0]
    check_eq r1, 0, 20
    mov r0, #0
    strh r0, [r6, #8]
    b pass

@ Clears the 16 words of BUF (CPU stores, so that the DMA is checked independently).
clear_buf:
    ldr r0, =BUF
    mov r1, #0
    mov r2, #16
1:  str r1, [r0], #4
    subs r2, r2, #1
    bne 1b
    bx lr

@ Compares the four BUF words with the table at r1; fails with check r3.
check_buf:
    ldr r0, =BUF
    mov r2, #4
1:  ldr r12, [r0], #4
    ldr r7, [r1], #4
    cmp r12, r7
    movne r0, r3
    bne fail
    subs r2, r2, #1
    bne 1b
    bx lr

@ Returns at the start of the next VBlank.
wait_vblank_start:
1:  ldrh r0, [r4, #4]
    tst r0, #1
    bne 1b
2:  ldrh r0, [r4, #4]
    tst r0, #1
    beq 2b
    bx lr

irq_handler:
    acknowledge_irqs
    tst r2, #0x100
    ldrne r12, [r3]
    addne r12, r12, #1
    strne r12, [r3]
    tst r2, #0x400
    ldrne r12, [r3, #4]
    addne r12, r12, #1
    strne r12, [r3, #4]
    bx lr

    define_report

    .align 2
words:
    .word 0x11111111, 0x22222222, 0x33333333, 0x44444444
halves:
    .hword 0x1111, 0x2222, 0x3333, 0x4444
exp_1234:
    .word 0x11111111, 0x22222222, 0x33333333, 0x44444444
exp_4321:
    .word 0x44444444, 0x33333333, 0x22222222, 0x11111111
exp_2222:
    .word 0x22222222, 0x22222222, 0x22222222, 0x22222222
exp_4000:
    .word 0x44444444, 0, 0, 0
exp_h123:
    .word 0x22221111, 0x00003333, 0, 0
exp_h21:
    .word 0x11112222, 0, 0, 0
