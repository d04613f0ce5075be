@ The built-in BIOS image: exception vectors, the software-interrupt dispatcher and the few
@ services that must run as CPU code (interrupt waits, division). Every other service is
@ served in host code by biosCall. Not part of the product build: gba/bios_image.cpp holds
@ these bytes, and tests/bios checks that assembling this file gives exactly them.
@   arm-none-eabi-as -mcpu=arm7tdmi -o bios.o gba/bios_image.s
@   arm-none-eabi-objcopy -O binary bios.o bios.bin        (692 bytes)
@ and after a change, copy bios.bin into gba/bios_image.cpp (16 bytes a line).
@ The offsets fixed by .org below are relied upon by the emulator and by GSF programs.

    .text
    .arm
    .syntax unified

@ --- 0x000: exception vectors ---
    .org 0x000
    b       reset                   @ reset
    .org 0x004
    b       undefined_handler       @ undefined instruction
    .org 0x008
    b       swi_dispatch            @ software interrupt
    .org 0x00C
    .word   0, 0, 0                 @ prefetch abort, data abort, reserved: never taken
    .org 0x018
    b       irq_handler             @ IRQ
    .org 0x01C
    .word   0                       @ FIQ: never taken

@ --- 0x020: reset: start the cartridge ---
    .org 0x020
reset:
    mov     r0, #0x08000000
    bx      r0

@ --- 0x028: software-interrupt dispatcher (only numbers 4-7 arrive here) ---
    .org 0x028
swi_dispatch:
    stmfd   sp!, {r11, r12, lr}
    ldrb    r12, [lr, #-2]          @ the number: ARM bits 23-16, THUMB bits 7-0
    adr     r11, routine_table
    ldr     r12, [r11, r12, lsl #2]
    mrs     r11, spsr
    stmfd   sp!, {r11}
    and     r11, r11, #0x80         @ keep the caller's IRQ disable, run in System mode
    orr     r11, r11, #0x1F
    msr     cpsr_fc, r11
    stmfd   sp!, {r2, lr}
    mov     lr, pc
    bx      r12
    ldmfd   sp!, {r2, lr}
    mov     r12, #0xD3              @ back to Supervisor, IRQ and FIQ disabled
    msr     cpsr_fc, r12
    ldmfd   sp!, {r11}
    msr     spsr_fc, r11
    ldmfd   sp!, {r11, r12, lr}
    movs    pc, lr

@ --- 0x074: routine table for numbers 0-9 ---
    .org 0x074
routine_table:
    .word   plain_return, plain_return, plain_return, plain_return
    .word   intr_wait, vblank_intr_wait, div, div_arm, square_root, arc_tan

    .org 0x09C
plain_return:
    bx      lr

@ --- 0x0A0: DivArm: Div with the operands exchanged ---
    .org 0x0A0
div_arm:
    eor     r0, r0, r1
    eor     r1, r0, r1
    eor     r0, r0, r1

@ --- 0x0AC: Div: r0 = r0 / r1, r1 = r0 mod r1 (sign of the dividend), r3 = |r0 / r1| ---
@ A zero divisor with a dividend of magnitude 2 or more never leaves the doubling loop,
@ as on the console.
    .org 0x0AC
div:
    ands    r3, r1, #0x80000000     @ r3 = divisor sign (shifted out again by the first adc)
    rsbmi   r1, r1, #0              @ r1 = |divisor|
    eors    r11, r3, r0, asr #32    @ r11: bit 31 = quotient sign, bit 30 = dividend sign;
    rsbcs   r0, r0, #0              @ C = dividend sign; r0 = |dividend|
    mov     r2, r1
div_double:                         @ double the divisor while it is at most half the dividend
    cmp     r2, r0, lsr #1
    movls   r2, r2, lsl #1
    bcc     div_double
div_build:                          @ one quotient bit per step, halving back to |divisor|
    cmp     r0, r2
    subcs   r0, r0, r2
    adc     r3, r3, r3
    cmp     r2, r1
    movne   r2, r2, lsr #1
    bne     div_build
    movs    r11, r11, lsl #1        @ C = quotient sign, N = dividend sign
    rsbmi   r1, r0, #0
    movpl   r1, r0
    rsbcs   r0, r3, #0
    movcc   r0, r3
    bx      lr

@ --- 0x0FC: integer square root of unsigned r0 (slot 8; served in host code) ---
    .org 0x0FC
square_root:
    mov     r1, #0
    mov     r2, #0x40000000
sqrt_scale:
    cmp     r2, r0
    movhi   r2, r2, lsr #2
    bhi     sqrt_scale
sqrt_step:
    cmp     r2, #0
    beq     sqrt_done
    add     r3, r1, r2
    cmp     r0, r3
    subcs   r0, r0, r3
    mov     r1, r1, lsr #1
    addcs   r1, r1, r2
    mov     r2, r2, lsr #2
    b       sqrt_step
sqrt_done:
    mov     r0, r1
    bx      lr


@ --- 0x168: arctangent polynomial (slot 9; served in host code) ---
    .org 0x168
arc_tan:
    mul     r1, r0, r0
    mov     r1, r1, asr #14
    rsb     r1, r1, #0              @ a = -(x * x >> 14)
    mov     r3, #0xA9
    mul     r3, r1, r3
    mov     r3, r3, asr #14
    add     r3, r3, #0x390
    mul     r3, r1, r3
    mov     r3, r3, asr #14
    add     r3, r3, #0x900
    add     r3, r3, #0x1C
    mul     r3, r1, r3
    mov     r3, r3, asr #14
    add     r3, r3, #0xF00
    add     r3, r3, #0xB6
    mul     r3, r1, r3
    mov     r3, r3, asr #14
    add     r3, r3, #0x1600
    add     r3, r3, #0xAA
    mul     r3, r1, r3
    mov     r3, r3, asr #14
    add     r3, r3, #0x2000
    add     r3, r3, #0x81
    mul     r3, r1, r3
    mov     r3, r3, asr #14
    add     r3, r3, #0x3600
    add     r3, r3, #0x51
    mul     r3, r1, r3
    mov     r3, r3, asr #14
    add     r3, r3, #0xA200
    add     r3, r3, #0xF9
    mul     r1, r3, r0
    mov     r0, r1, asr #16
    bx      lr

@ --- 0x1F0: VBlankIntrWait = IntrWait(1, 1) ---
    .org 0x1F0
vblank_intr_wait:
    mov     r0, #1
    mov     r1, #1

@ --- 0x1F8: IntrWait: r0 = discard old flags, r1 = wanted interrupt bits ---
    .org 0x1F8
intr_wait:
    stmfd   sp!, {lr}
    mov     r12, #0x04000000        @ I/O base, kept for the check
    cmp     r0, #0
    beq     intr_wait_check         @ no discard: flags already set return at once
    bl      intr_check              @ discard flags already set
intr_wait_halt:
    mov     r0, #0
    strb    r0, [r12, #0x301]       @ HALTCNT: halt until an interrupt
intr_wait_check:
    bl      intr_check
    beq     intr_wait_halt
    ldmfd   sp!, {pc}

@ --- 0x220: interrupt-flag check: r0 = r1 AND the flags at 0x03007FF8, which it clears;
@ Z set when none was found. IntrWait sets r12 = 0x04000000 once for it (the IRQ handler
@ preserves r12), which keeps the check within its eight words. ---
    .org 0x220
intr_check:
    strb    r12, [r12, #0x208]      @ IME = 0
    ldrh    r3, [r12, #-8]          @ 0x03FFFFF8: mirror of 0x03007FF8
    ands    r0, r1, r3
    eor     r3, r3, r0
    strh    r3, [r12, #-8]
    mov     r3, #1
    strb    r3, [r12, #0x208]       @ IME = 1
    bx      lr

@ --- 0x240: IRQ: call the program's handler at 0x03007FFC ---
    .org 0x240
irq_handler:
    stmfd   sp!, {r0-r3, r12, lr}
    mov     r0, #0x04000000
    add     lr, pc, #0              @ return to the pop below
    ldr     pc, [r0, #-4]           @ 0x03FFFFFC: mirror of 0x03007FFC
    ldmfd   sp!, {r0-r3, r12, lr}
    subs    pc, lr, #4

@ --- 0x258: undefined instruction: hand over to a debugging cartridge if one says so ---
    .org 0x258
undefined_handler:
    ldr     sp, stack_undefined
    stmfd   sp!, {r12, lr}
    mrs     r12, spsr
    mrs     lr, cpsr
    stmfd   sp!, {r12, lr}
    mov     r12, #0x08000000
    ldrb    lr, [r12, #0x9C]
    cmp     lr, #0xA5
    bne     undefined_return
    ldrb    lr, [r12, #0xB4]
    tst     lr, #0x80
    add     lr, pc, #4              @ the debugger returns to undefined_return
    ldrne   pc, debugger_high
    ldreq   pc, debugger_low
undefined_return:                   @ 0x290
    ldr     sp, stack_undefined_saved
    ldmfd   sp!, {r12, lr}          @ saved SPSR, saved CPSR (dropped)
    msr     spsr_fc, r12
    ldmfd   sp!, {r12, lr}
    subs    pc, lr, #4

@ --- 0x2A4: literal words ---
    .org 0x2A4
stack_undefined:
    .word   0x03007FF0
debugger_high:
    .word   0x09FE2000
debugger_low:
    .word   0x09FFC000
stack_undefined_saved:
    .word   0x03007FE0
