@ Loops that look idle but are not: one waits for a frame while storing the same word each
@ pass, one polls timer 0's running count. Neither may be skipped, nor the verdict's loop.
@ COUNTERS+0: frames, +4: the word stored, +8: timer polls done.
    .include "dev_common.inc"
    .global _start
    .arm
_start:
    dev_start
    enable_vblank_irq
    mov r7, #0
    mov r8, #0x55
wait:
    str r8, [r5, #4]            @ the same value every pass
    ldr r1, [r5]
    cmp r1, r7
    beq wait
    mov r7, r1
    cmp r7, #10
    blo wait

    ldr r0, =0x00830000         @ timer 0: prescaler 1024, from 0
    str r0, [r4, #0x100]
    add r10, r4, #0x100
    mov r7, #0
1:  add r9, r7, #1
2:  ldrh r0, [r10]
    cmp r0, r9
    blo 2b                      @ the count moves without any event
    mov r7, r9
    str r7, [r5, #8]
    cmp r7, #200
    blo 1b
    ldr r0, =RESULT_PASS
    ldr r1, =RESULT_ADDR
1:  str r0, [r1]                @ the verdict, stored over and over: no idle loop even here
    b 1b

    counting_irq_handler
    .ltorg
