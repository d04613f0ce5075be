@ ARM shifter and ALU edge cases as a table. Each row names a snippet (one instruction under
@ test, then bx lr), the inputs r1, r2 and the flags NZCV to start with, and the expected r0
@ and flags. Stores RESULT_PASS, or RESULT_FAIL_BASE + row number (from 1) of the first
@ failing row; r0 and the flags of that row are left at RESULT_ADDR + 4 and + 8.
    .include "result.inc"
    .global _start
    .arm
    .equ N, 0x80000000
    .equ Z, 0x40000000
    .equ C, 0x20000000
    .equ V, 0x10000000

    .macro row snippet, r1, r2, flags, r0, out
    .word \snippet, \r1, \r2, \flags, \r0, \out
    .endm

_start:
    ldr sp, =0x03007F00
    ldr r10, =RESULT_ADDR
    adr r9, table
    mov r11, #0                     @ row number
next_row:
    ldr r8, [r9], #4                @ snippet
    cmp r8, #0
    beq passed
    add r11, r11, #1
    ldmia r9!, {r1, r2, r3}
    msr cpsr_f, r3
    mov r0, #0
    mov lr, pc
    bx r8
    mrs r3, cpsr
    and r3, r3, #0xF0000000
    ldmia r9!, {r4, r5}
    cmp r0, r4
    cmpeq r3, r5
    beq next_row
    str r0, [r10, #4]
    str r3, [r10, #8]
    ldr r0, =RESULT_FAIL_BASE
    add r0, r0, r11
    str r0, [r10]
1:  b 1b
passed:
    ldr r0, =RESULT_PASS
    str r0, [r10]
2:  b 2b
    .ltorg

table:
    @ Shifts by an immediate amount; the amount 0 encodings.
    row s_lsl0, 0x12345678, 0, C|V, 0x12345678, C|V     @ LSL #0 keeps C
    row s_lsl0, 0x12345678, 0, 0, 0x12345678, 0
    row s_lsr0, 0x80000000, 0, 0, 0, Z|C                @ LSR #32
    row s_lsr0, 0x7FFFFFFF, 0, C, 0, Z
    row s_asr0, 0x80000000, 0, 0, 0xFFFFFFFF, N|C       @ ASR #32
    row s_asr0, 0x40000000, 0, C, 0, Z
    row s_rrx, 0x00000003, 0, C, 0x80000001, N|C        @ RRX
    row s_rrx, 0x00000002, 0, 0, 0x00000001, 0
    row s_lsl1, 0x80000001, 0, 0, 0x00000002, C
    row s_lsr31, 0x80000000, 0, 0, 1, 0
    row s_ror4, 0x0000000F, 0, 0, 0xF0000000, N|C
    @ Shifts by a register amount.
    row s_lsl_r, 0x00000001, 0, C, 0x00000001, C        @ amount 0 keeps value and C
    row s_lsl_r, 0x00000001, 32, 0, 0, Z|C              @ LSL by 32: C = bit 0
    row s_lsl_r, 0x00000001, 33, C, 0, Z                @ LSL by 33: C = 0
    row s_lsl_r, 0x00000001, 0x120, 0, 0, Z|C           @ only bits 7-0 count: 0x20
    row s_lsr_r, 0x80000000, 32, 0, 0, Z|C              @ LSR by 32: C = bit 31
    row s_lsr_r, 0x80000000, 33, C, 0, Z
    row s_asr_r, 0x80000000, 32, 0, 0xFFFFFFFF, N|C     @ ASR by 32 and more: sign fill
    row s_asr_r, 0x80000000, 33, 0, 0xFFFFFFFF, N|C
    row s_asr_r, 0x7FFFFFFF, 200, C, 0, Z
    row s_ror_r, 0x80000001, 32, 0, 0x80000001, N|C     @ ROR by 32: value, C = bit 31
    row s_ror_r, 0x00000001, 64, C, 0x00000001, 0
    row s_ror_r, 0x00000003, 33, 0, 0x80000001, N|C     @ ROR by 33 = ROR by 1
    @ Immediates: the rotation sets C only when it is non-zero.
    row s_imm_top, 0, 0, 0, 0x80000000, N|C
    row s_imm_one, 0, 0, C, 1, C
    row s_imm_one, 0, 0, 0, 1, 0
    @ Arithmetic flags.
    row s_rsb0, 0x80000000, 0, 0, 0x80000000, N|V
    row s_rsb0, 0, 0, 0, 0, Z|C
    row s_adds, 0x7FFFFFFF, 1, 0, 0x80000000, N|V
    row s_adds, 0xFFFFFFFF, 1, 0, 0, Z|C
    row s_adcs, 0xFFFFFFFF, 0, C, 0, Z|C
    row s_adcs, 0x7FFFFFFF, 0, C, 0x80000000, N|V
    row s_subs, 0, 1, 0, 0xFFFFFFFF, N
    row s_subs, 5, 5, 0, 0, Z|C
    row s_subs, 0x80000000, 1, 0, 0x7FFFFFFF, C|V
    row s_sbcs, 0, 0, 0, 0xFFFFFFFF, N                  @ borrow-in 1
    row s_sbcs, 0, 0, C, 0, Z|C
    row s_rscs, 1, 0, C, 0xFFFFFFFF, N
    row s_rscs, 1, 3, 0, 1, C
    row s_cmn, 0xFFFFFFFF, 1, 0, 0, Z|C
    row s_teq, 0xF0F0F0F0, 0xF0F0F0F0, 0, 0, Z
    row s_bics, 0xFFFFFFFF, 0x80000000, 0, 0x7FFFFFFF, 0
    row s_mvns, 0, 0, V, 0xFFFFFFFF, N|V                @ logical: V untouched
    @ Without S the flags stay.
    row s_add_nos, 0xFFFFFFFF, 1, N|Z|C|V, 0, N|Z|C|V
    @ r15 as an operand.
    row s_pc_reg, 0, 0, 0, 12, 0                        @ Rm = pc, register shift: + 12
    row s_pc_imm, 0, 0, 0, 8, 0                         @ Rm = pc, immediate shift: + 8
    row s_pc_rn, 0, 0, 0, 8, 0                          @ Rn = pc, register shift: + 8
    @ A compare with Rd = 15 sets the flags and resumes at its address + 8.
    row s_tstp, 0x0F, 0xF0, 0, 2, Z
    @ Multiplies: flags from the result only.
    row s_muls, 0x10000, 0x10000, C|V, 0, Z|C|V
    row s_mlas, 0xFFFFFFFF, 1, 0, 0xFFFFFFFF, N         @ r0 = r1 * r2 + r0 (0)
    row s_umulls, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0xFFFFFFFE, N  @ high word of the product
    row s_smulls, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0       @ (-1)*(-1) = 1: high word 0
    row s_smlal, 0x00000002, 0x7FFFFFFF, 0, 1, 0        @ carry from the low word
    .word 0

s_lsl0:    movs r0, r1, lsl #0
           bx lr
s_lsr0:    .word 0xE1B00021            @ movs r0, r1, lsr #32 (amount field 0)
           bx lr
s_asr0:    .word 0xE1B00041            @ movs r0, r1, asr #32
           bx lr
s_rrx:     movs r0, r1, rrx
           bx lr
s_lsl1:    movs r0, r1, lsl #1
           bx lr
s_lsr31:   movs r0, r1, lsr #31
           bx lr
s_ror4:    movs r0, r1, ror #4
           bx lr
s_lsl_r:   movs r0, r1, lsl r2
           bx lr
s_lsr_r:   movs r0, r1, lsr r2
           bx lr
s_asr_r:   movs r0, r1, asr r2
           bx lr
s_ror_r:   movs r0, r1, ror r2
           bx lr
s_imm_top: .word 0xE3B00102            @ movs r0, #0x80000000 (2 rotated right by 2)
           bx lr
s_imm_one: movs r0, #1
           bx lr
s_rsb0:    rsbs r0, r1, #0
           bx lr
s_adds:    adds r0, r1, r2
           bx lr
s_adcs:    adcs r0, r1, r2
           bx lr
s_subs:    subs r0, r1, r2
           bx lr
s_sbcs:    sbcs r0, r1, r2
           bx lr
s_rscs:    rscs r0, r1, r2
           bx lr
s_cmn:     cmn r1, r2
           bx lr
s_teq:     teq r1, r2
           bx lr
s_bics:    bics r0, r1, r2
           bx lr
s_mvns:    mvns r0, r1
           bx lr
s_add_nos: add r0, r1, r2
           bx lr
s_pc_reg:  .word 0xE1A0021F            @ mov r0, pc, lsl r2 (r2 = 0)
           ldr r3, =s_pc_reg
           sub r0, r0, r3
           bx lr
s_pc_imm:  mov r0, pc
           ldr r3, =s_pc_imm
           sub r0, r0, r3
           bx lr
s_pc_rn:   .word 0xE08F0211            @ add r0, pc, r1, lsl r2 (r1 = r2 = 0)
           ldr r3, =s_pc_rn
           sub r0, r0, r3
           bx lr
s_tstp:    .word 0xE111F002            @ tst r1, r2 with Rd = 15
           mov r0, #1                  @ skipped
           mov r0, #2
           bx lr
s_muls:    muls r0, r1, r2
           bx lr
s_mlas:    mlas r0, r1, r2, r0
           bx lr
s_umulls:  umulls r3, r0, r1, r2
           bx lr
s_smulls:  smulls r3, r0, r1, r2
           bx lr
s_smlal:   mvn r3, #0                  @ accumulator r0:r3 = 0x00000000:FFFFFFFF
           smlal r3, r0, r1, r2        @ + 2 * 0x7FFFFFFF = 0xFFFFFFFE: low word carries
           bx lr
    .ltorg
