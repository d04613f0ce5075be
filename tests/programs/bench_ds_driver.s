@ A Direct Sound driver for the render benchmark, shaped like a game's: timer 0 clocks FIFO A
@ at 15768 Hz (1064 cycles a sample, exactly 264 samples a frame), DMA 1 feeds it from one of
@ two buffers in work RAM, and once per frame, after VBlankIntrWait, the driver restarts the
@ DMA on the buffer mixed last and mixes the next one: VOICES looping voices from a ROM wave
@ table, each with its own step, summed, scaled and clipped, in ARM code run from internal
@ RAM. The CPU then halts until the next frame. The lines the mix takes are kept at BUSY
@ (0x03000010: VCOUNT when mixing ended, less 160), so the load can be checked: 1/3 of a frame
@ is 76 lines.
    .equ IO, 0x04000000
    .equ BUSY, 0x03000010
    .equ IRQ_FLAGS, 0x03007FF8
    .equ IRQ_VECTOR, 0x03007FFC
    .equ SAMPLES, 264
    .equ VOICES, 16
    .equ BUF0, 0x02000000
    .equ BUF1, 0x02000200
    .equ STATE, 0x03000100           @ VOICES × (phase, step)
    .equ MIXER, 0x03000400
    .arm
    .global _start
_start:
    ldr sp, =0x03007F00
    ldr r4, =IO
    @ mixer into internal RAM
    ldr r0, =mix_code
    ldr r1, =MIXER
    ldr r2, =mix_end
1:  ldr r3, [r0], #4
    str r3, [r1], #4
    cmp r0, r2
    blo 1b
    @ voices: phase 0, steps spread over an octave (16.16 fixed point over a 256-entry table)
    ldr r0, =STATE
    ldr r1, =0x00010000
    mov r2, #VOICES
1:  mov r3, #0
    str r3, [r0], #4
    str r1, [r0], #4
    add r1, r1, #0x1500
    subs r2, r2, #1
    bne 1b
    @ sound: master on, FIFO A both sides at 100 %, timer 0, FIFO reset
    mov r0, #0x80
    strh r0, [r4, #0x84]
    ldr r0, =0x0B0E
    strh r0, [r4, #0x82]
    ldr r0, =0x0000FBD8              @ timer 0: 1064 cycles a sample, started below
    str r0, [r4, #0x100]
    @ interrupts: VBlank only
    ldr r0, =IRQ_VECTOR
    adr r1, irq_handler
    str r1, [r0]
    mov r0, #8
    strh r0, [r4, #4]
    add r5, r4, #0x200
    mov r0, #1
    strh r0, [r5]
    str r0, [r5, #8]
    ldr r0, =0x0080FBD8
    str r0, [r4, #0x100]
    mov r9, #0                       @ buffer being played: 0 or 1
frame:
    swi 0x050000                     @ VBlankIntrWait
    @ restart DMA 1 on the buffer mixed last frame
    add r3, r4, #0xBC
    mov r0, #0
    strh r0, [r3, #10]               @ DMA1CNT_H off
    cmp r9, #0
    ldreq r0, =BUF1
    ldrne r0, =BUF0
    ldr r1, =0x040000A0
    ldr r2, =0xB6400004              @ enable, FIFO timing, 32-bit, repeat, fixed destination
    stmia r3, {r0-r2}
    eor r9, r9, #1
    @ mix into the other one
    cmp r9, #0
    ldreq r0, =BUF1
    ldrne r0, =BUF0
    ldr r1, =MIXER
    mov lr, pc
    bx r1
    ldrh r0, [r4, #6]                @ VCOUNT
    subs r0, r0, #160
    addmi r0, r0, #228               @ the mix ran on into the next frame's lines
    ldr r1, =BUSY
    str r0, [r1]
    b frame

irq_handler:
    ldr r0, =0x04000200
    ldrh r1, [r0, #2]
    strh r1, [r0, #2]
    ldr r2, =IRQ_FLAGS
    ldrh r3, [r2]
    orr r3, r3, r1
    strh r3, [r2]
    bx lr
    .ltorg

@ r0 = output buffer (SAMPLES signed bytes). Uses r0-r12.
mix_code:
    stmfd sp!, {r4-r11, lr}
    mov r12, #SAMPLES
    ldr r11, wave_address
sample:
    mov r10, #0                      @ sum
    ldr r9, state_address
    mov r8, #VOICES
voice:
    ldmia r9, {r1, r2}               @ phase, step
    add r1, r1, r2
    str r1, [r9], #8
    mov r3, r1, lsr #16
    and r3, r3, #0xFF
    ldrsb r4, [r11, r3]              @ wave table in ROM
    mla r10, r4, r8, r10             @ weight by voice number, as a volume
    subs r8, r8, #1
    bne voice
    mov r10, r10, asr #6
    cmp r10, #127
    movgt r10, #127
    cmn r10, #128
    mvnlt r10, #127
    strb r10, [r0], #1
    subs r12, r12, #1
    bne sample
    ldmfd sp!, {r4-r11, lr}
    bx lr
state_address: .word STATE
wave_address: .word wave
mix_end:

    .align 2
wave:                                @ one period of a triangle, 256 signed bytes
    .set i, 0
    .rept 256
    .if i < 64
    .byte i * 2
    .elseif i < 192
    .byte 255 - i * 2 + 0
    .else
    .byte (i * 2 - 512) & 0xFF
    .endif
    .set i, i + 1
    .endr
