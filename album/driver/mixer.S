@ The software mixer and the interrupt handler, ARM code that runs from internal work RAM
@ (copied there at start): this loop is where the driver spends most of its time.
#include "mixer.h"
    .syntax unified
    .section .iwram, "ax"
    .arm

@ void mix_voices(struct voice* voices, int count, int32_t* accum)
@ Linear interpolation between neighbouring samples; the sample bank stores one guard byte
@ after each sample (the loop start again for looped samples) so that the second read is safe.
    .global mix_voices
mix_voices:
    stmfd   sp!, {r4-r11, lr}
    mov     r12, r1
voice_loop:
    ldr     r3, [r0, #VOICE_ACTIVE]
    cmp     r3, #0
    beq     next_voice
    ldmia   r0, {r4-r10}            @ data, pos, step, end, loop, volL, volR
    mov     r11, r2
    mov     r3, #MIX_SAMPLES
    stmfd   sp!, {r0, r2, r12}
sample_loop:
    add     r1, r4, r5, lsr #16
    ldrsb   r0, [r1]
    ldrsb   r1, [r1, #1]
    and     lr, r5, #0xFF00         @ fraction, 8 bits, times 256
    sub     r1, r1, r0
    mul     r1, lr, r1
    add     r0, r1, r0, lsl #16
    mov     r0, r0, asr #8          @ 16-bit sample
    ldmia   r11, {r1, r2}
    mla     r1, r0, r9, r1
    mla     r2, r0, r10, r2
    stmia   r11!, {r1, r2}
    add     r5, r5, r6
    cmp     r5, r7
    bhs     wrap
sample_next:
    subs    r3, r3, #1
    bne     sample_loop
    ldmfd   sp!, {r0, r2, r12}
    str     r5, [r0, #VOICE_POS]
next_voice:
    add     r0, r0, #VOICE_SIZE
    subs    r12, r12, #1
    bne     voice_loop
    ldmfd   sp!, {r4-r11, lr}
    bx      lr
wrap:
    cmp     r8, #0
    beq     ended
1:  sub     r5, r5, r8              @ a step longer than the loop wraps more than once
    cmp     r5, r7
    bhs     1b
    b       sample_next
ended:
    ldmfd   sp!, {r0, r2, r12}
    mov     r1, #0
    str     r1, [r0, #VOICE_ACTIVE]
    b       next_voice

@ void mix_finish(int32_t* accum, int8_t* left, int8_t* right, int32_t* echo)
@ Output = accum / 512 plus 3/8 of the other side's echo, saturated to 16 bits, stored back
@ into the echo ring and sent out as its top 8 bits.
    .global mix_finish
mix_finish:
    stmfd   sp!, {r4-r11, lr}
    ldr     lr, =mix_clipped
    ldr     lr, [lr]
    mov     r11, #0x7F00
    orr     r11, r11, #0xFF
    mov     r12, #MIX_SAMPLES
finish_loop:
    ldmia   r0, {r4, r5}
    mov     r6, #0
    mov     r7, #0
    stmia   r0!, {r6, r7}
    ldr     r8, [r3]
    mov     r9, r8, lsl #16
    mov     r9, r9, asr #16         @ echo left
    mov     r10, r8, asr #16        @ echo right
    add     r9, r9, r9, lsl #1
    add     r10, r10, r10, lsl #1
    mov     r4, r4, asr #9
    add     r4, r4, r10, asr #3
    mov     r5, r5, asr #9
    add     r5, r5, r9, asr #3
    mov     r6, r4, asr #15
    teq     r6, r4, asr #31
    eorne   r4, r11, r4, asr #31
    addne   lr, lr, #1
    mov     r6, r5, asr #15
    teq     r6, r5, asr #31
    eorne   r5, r11, r5, asr #31
    addne   lr, lr, #1
    mov     r6, r4, lsl #16
    mov     r6, r6, lsr #16
    orr     r6, r6, r5, lsl #16
    str     r6, [r3], #4
    mov     r4, r4, asr #8
    strb    r4, [r1], #1
    mov     r5, r5, asr #8
    strb    r5, [r2], #1
    subs    r12, r12, #1
    bne     finish_loop
    ldr     r0, =mix_clipped
    str     lr, [r0]
    ldmfd   sp!, {r4-r11, lr}
    bx      lr
    .ltorg

@ The interrupt handler, reached from the BIOS through 0x03007FFC. Acknowledges the requests,
@ tells VBlankIntrWait about them, and on VBlank moves the FIFO DMA on to the other half of the
@ double buffer: after every second frame both channels restart at the buffers' start.
    .global irq_handler
irq_handler:
    mov     r3, #0x04000000
    add     r3, r3, #0x200
    ldr     r2, [r3]                @ IE | IF << 16
    and     r2, r2, r2, lsr #16
    strh    r2, [r3, #2]
    ldr     r1, =0x03007FF8
    ldrh    r0, [r1]
    orr     r0, r0, r2
    strh    r0, [r1]
    tst     r2, #1
    bxeq    lr
    ldr     r0, =mix_phase
    ldr     r1, [r0]
    eor     r1, r1, #1
    str     r1, [r0]
    cmp     r1, #0
    bxne    lr
    mov     r3, #0x04000000
    mov     r2, #0
    strh    r2, [r3, #0xC6]         @ DMA1CNT_H
    strh    r2, [r3, #0xD2]         @ DMA2CNT_H
    ldr     r1, =out_left
    str     r1, [r3, #0xBC]         @ DMA1SAD
    ldr     r1, =out_right
    str     r1, [r3, #0xC8]         @ DMA2SAD
    ldr     r2, =0xB640             @ enable, sound FIFO start, 32-bit, repeat, fixed destination
    strh    r2, [r3, #0xC6]
    strh    r2, [r3, #0xD2]
    bx      lr
    .ltorg

@ The driver's state record (struct driver_state in mixer.h), at the start of internal RAM.
    .section .driver_state, "aw"
    .global driver_state, mix_clipped
driver_state:
    .word   0, 0, 0, 0
mix_clipped:
    .word   0
    .word   out_left, out_right, voices

    .section .bss
    .balign 4
    .global mix_phase, out_left, out_right
mix_phase:   .space 4
out_left:    .space 2 * MIX_SAMPLES
out_right:   .space 2 * MIX_SAMPLES
