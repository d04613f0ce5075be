@ CPU-bound load for the speed benchmark: never halts. Each pass of the loop runs
@ LOOP_INSNS instructions and counts itself in the word at 0x03000010.
    .arm
    .global _start
    .equ LOOP_INSNS, 16
_start:
    ldr r8, =0x03000010
    mov r9, #0
    ldr r10, =0x03000100
    mov r0, #1
    mov r1, #3
loop:
    add r0, r0, r1, lsl #2
    eor r1, r1, r0, ror #7
    subs r2, r0, r1
    movmi r2, #5
    mul r3, r0, r1
    str r3, [r10]
    ldr r4, [r10]
    and r5, r4, #0xFF
    orr r6, r5, r2, lsr #3
    strh r6, [r10, #4]
    ldrh r7, [r10, #4]
    cmp r7, r6
    addne r0, r0, #1
    add r9, r9, #1
    str r9, [r8]
    b loop
    .ltorg
