@ LCD interrupts seen from a program: VBlank, HBlank and VCOUNT-match requests over whole
@ frames while the CPU halts between them.
@ COUNTERS+0: VBlanks, +4: HBlanks, +8: VCOUNT matches, +12: VCOUNT read in the match handler,
@ +16: VCOUNT read in the VBlank handler, +20..: (HBlanks, matches) at each VBlank.
    .include "dev_common.inc"
    .equ TARGET_LINE, 100
    .global _start
    .arm
_start:
    dev_start

    ldr r0, =(TARGET_LINE << 8) | 0x38  @ VCOUNT target, VBlank, HBlank and match requests
    strh r0, [r4, #4]
    mov r0, #0x07
    strh r0, [r6]
    mov r0, #1
    strh r0, [r6, #8]

wait:
    halt
    ldr r0, [r5]
    cmp r0, #3
    blo wait
    mov r0, #0
    strh r0, [r6, #8]           @ IME off: the state stays as checked

    @ 1: one whole frame (second to third VBlank) holds 228 HBlanks
    ldr r0, [r5, #28]
    ldr r1, [r5, #36]
    sub r0, r1, r0
    check_eq r0, 228, 1
    @ 2: and one VCOUNT match
    ldr r0, [r5, #32]
    ldr r1, [r5, #40]
    sub r0, r1, r0
    check_eq r0, 1, 2
    @ 3: the match came on the target line, 4: VBlank on line 160
    ldr r0, [r5, #12]
    check_eq r0, TARGET_LINE, 3
    ldr r0, [r5, #16]
    check_eq r0, 160, 4
    @ 5: DISPSTAT shows VBlank and the match flag is clear (line 160 is not the target)
    ldrh r0, [r4, #4]
    and r0, r0, #0x05
    check_eq r0, 0x01, 5
    b pass

irq_handler:
    acknowledge_irqs
    tst r2, #0x02               @ HBlank
    ldrne r12, [r3, #4]
    addne r12, r12, #1
    strne r12, [r3, #4]
    tst r2, #0x04               @ VCOUNT match
    beq 1f
    ldr r12, [r3, #8]
    add r12, r12, #1
    str r12, [r3, #8]
    ldrh r12, [r0, #6]
    str r12, [r3, #12]
1:  tst r2, #0x01               @ VBlank: note the other counts
    beq 2f
    ldrh r12, [r0, #6]
    str r12, [r3, #16]
    ldr r12, [r3]
    add r1, r3, #20
    add r1, r1, r12, lsl #3
    add r12, r12, #1
    str r12, [r3]
    ldr r12, [r3, #4]
    str r12, [r1]
    ldr r12, [r3, #8]
    str r12, [r1, #4]
2:  bx lr

    define_report
