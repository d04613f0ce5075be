@ A sound driver's mixing loop for the speed benchmark: copied to internal work RAM and run
@ from there, as real drivers do. Each pass mixes MIX_SAMPLES signed byte samples into a byte
@ buffer at a volume (byte loads, multiply, shifted add, byte store, counted branch), runs
@ MIX_PASS_INSNS instructions and counts itself in the word at 0x03000010. Never halts.
    .arm
    .global _start
    .equ MIX_SAMPLES, 32
    .equ MIX_PASS_INSNS, 6 + 7 * MIX_SAMPLES
_start:
    ldr r0, =mix_code
    ldr r1, =0x03000100
    ldr r2, =mix_end
copy:
    ldr r3, [r0], #4
    str r3, [r1], #4
    cmp r0, r2
    blo copy
    @ A sample pattern, so that the products vary.
    ldr r0, =0x03001000
    mov r1, #7
    mov r2, #MIX_SAMPLES
fill:
    strb r1, [r0], #1
    add r1, r1, #29
    subs r2, r2, #1
    bne fill
    ldr r0, =0x03000100
    bx r0
    .ltorg

mix_code:
    mov r10, #0x03000000
    mov r8, #0x50           @ volume
    mov r11, #0             @ passes
outer:
    add r0, r10, #0x1000    @ samples
    add r1, r10, #0x1100    @ mix buffer
    mov r12, #MIX_SAMPLES
inner:
    ldrsb r3, [r0], #1
    ldrb r4, [r1]
    mul r5, r3, r8
    add r4, r4, r5, asr #6
    strb r4, [r1], #1
    subs r12, r12, #1
    bne inner
    add r11, r11, #1
    str r11, [r10, #0x10]
    b outer
mix_end:
