@ THUMB data operations and conditional branches, as tables run from ARM code through BX:
@ shift and arithmetic edge cases, the register ALU operations, high-register operations and
@ PC/SP arithmetic, and every branch condition against the flag combinations that decide it.
@ Stores RESULT_PASS, or RESULT_FAIL_BASE + the first failing row (see thumb_table.inc).
    .include "thumb_table.inc"
    .syntax unified
    .global _start
    .arm
_start:
    ldr sp, =0x03007F00
    mov r5, #1
    run_table ops_table
    run_table pc_table
    run_table branch_table
    b pass
    define_table_driver

@ --- routines: one instruction under test, then the return to ARM ---
    .macro routine name, insn:vararg
    .thumb
    .thumb_func
\name:
    \insn
    bx lr
    .endm

    routine t_lsl0, lsls r0, r1, #0
    routine t_lsl1, lsls r0, r1, #1
    routine t_lsr32, lsrs r0, r1, #32
    routine t_asr32, asrs r0, r1, #32
    routine t_asr31, asrs r0, r1, #31
    routine t_add0, adds r0, r1, #0
    routine t_sub0, subs r0, r1, #0
    routine t_add7, adds r0, r1, #7
    routine t_addr, adds r0, r0, r1
    routine t_subr, subs r0, r0, r1
    routine t_movi0, movs r0, #0
    routine t_cmpi, cmp r0, #5
    routine t_addi8, adds r0, #200
    routine t_subi8, subs r0, #1
    routine t_and, ands r0, r1
    routine t_eor, eors r0, r1
    routine t_lslr, lsls r0, r1
    routine t_lsrr, lsrs r0, r1
    routine t_asrr, asrs r0, r1
    routine t_adc, adcs r0, r1
    routine t_sbc, sbcs r0, r1
    routine t_ror, rors r0, r1
    routine t_tst, tst r0, r1
    routine t_neg, rsbs r0, r1, #0
    routine t_cmp, cmp r0, r1
    routine t_cmn, cmn r0, r1
    routine t_orr, orrs r0, r1
    routine t_mul, muls r0, r1, r0
    routine t_bic, bics r0, r1
    routine t_mvn, mvns r0, r1
    routine t_addhi, add r0, r8
    routine t_cmphi, cmp r1, r9

    .thumb
    .thumb_func
t_addhd:                        @ ADD Hd, Rs and back: no flags
    mov r10, r0
    add r10, r1
    mov r0, r10
    bx lr
    .thumb_func
t_cmphh:                        @ CMP Hd, Hs
    mov r10, r1
    cmp r10, r9
    bx lr

@ PC and SP operands; the labels without .thumb_func are the plain addresses of the
@ instruction under test.
    .align 2
    .thumb_func
t_movpc:
movpc_at:
    mov r0, pc                  @ address + 4
    bx lr
    .thumb_func
t_movpc_odd:
    nop
movpc_odd_at:
    mov r0, pc                  @ at a halfword address: still address + 4
    bx lr
    .align 2
    .thumb_func
t_addpc:
addpc_at:
    add r0, pc                  @ r0 + address + 4, no flags
    bx lr
    .align 2
    .thumb_func
t_adr:
adr_at:
    add r0, pc, #8              @ word-aligned address: address + 4 + 8
    bx lr
    .align 2
    .thumb_func
t_adr_odd:
    nop
adr_odd_at:
    add r0, pc, #8              @ halfword address: (address + 4) AND NOT 3 + 8
    bx lr
    .align 2
    .thumb_func
t_ldrpc_odd:
    nop
    ldr r0, [pc, #4]            @ at aligned + 2: reads the word at aligned + 8
    bx lr
    nop
    .word 0xCAFEF00D
    .word 0x12345678
    .thumb_func
t_addsp:
    add r0, sp, #16
    bx lr
    .thumb_func
t_subsp:
    sub sp, #8
    mov r0, sp
    add sp, #508
    sub sp, #500
    bx lr

@ --- conditional branches: r0 = 1 (r8) when taken, r0 unchanged otherwise ---
    .macro branch_routine name, cond
    .thumb
    .thumb_func
\name:
    b\cond 1f
    bx lr
1:  mov r0, r8
    bx lr
    .endm

    branch_routine t_beq, eq
    branch_routine t_bne, ne
    branch_routine t_bcs, cs
    branch_routine t_bcc, cc
    branch_routine t_bmi, mi
    branch_routine t_bpl, pl
    branch_routine t_bvs, vs
    branch_routine t_bvc, vc
    branch_routine t_bhi, hi
    branch_routine t_bls, ls
    branch_routine t_bge, ge
    branch_routine t_blt, lt
    branch_routine t_bgt, gt
    branch_routine t_ble, le

    .align 2
@ routine, r0, r1, flags before, r0 after, flags after
ops_table:
    .word t_lsl0, 0, 0x80000001, C, 0x80000001, N|C
    .word t_lsl1, 0, 0x80000001, 0, 2, C
    .word t_lsr32, 0, 0x80000000, N, 0, Z|C
    .word t_asr32, 0, 0x80000000, 0, 0xFFFFFFFF, N|C
    .word t_asr31, 0, 0x40000000, 0, 0, Z|C
    .word t_add0, 0, 5, C|V, 5, 0
    .word t_sub0, 0, 5, 0, 5, C
    .word t_add7, 0, 0xFFFFFFF9, 0, 0, Z|C
    .word t_addr, 0x7FFFFFFF, 1, 0, 0x80000000, N|V
    .word t_subr, 0, 1, 0, 0xFFFFFFFF, N
    .word t_movi0, 9, 0, N|C|V, 0, Z|C|V
    .word t_cmpi, 5, 0, 0, 5, Z|C
    .word t_cmpi, 4, 0, 0, 4, N
    .word t_addi8, 0xFFFFFF80, 0, 0, 0x48, C
    .word t_subi8, 0x80000000, 0, 0, 0x7FFFFFFF, C|V
    .word t_and, 0xF0F0, 0xFF00, C|V, 0xF000, C|V
    .word t_eor, 7, 7, 0, 0, Z
    .word t_lslr, 3, 32, 0, 0, Z|C
    .word t_lslr, 3, 33, C, 0, Z
    .word t_lslr, 3, 0x100, C, 3, C
    .word t_lsrr, 0x80000000, 32, 0, 0, Z|C
    .word t_lsrr, 3, 1, 0, 1, C
    .word t_asrr, 0x80000000, 40, 0, 0xFFFFFFFF, N|C
    .word t_adc, 0xFFFFFFFF, 0, C, 0, Z|C
    .word t_sbc, 5, 5, 0, 0xFFFFFFFF, N
    .word t_sbc, 5, 5, C, 0, Z|C
    .word t_ror, 0x80000001, 32, 0, 0x80000001, N|C
    .word t_ror, 0x12345678, 36, 0, 0x81234567, N|C
    .word t_tst, 0xF0, 0x0F, C, 0xF0, Z|C
    .word t_neg, 9, 0, 0, 0, Z|C
    .word t_neg, 0, 0x80000000, 0, 0x80000000, N|V
    .word t_neg, 0, 1, 0, 0xFFFFFFFF, N
    .word t_cmp, 4, 4, 0, 4, Z|C
    .word t_cmn, 1, 0xFFFFFFFF, 0, 1, Z|C
    .word t_orr, 0x80000000, 1, 0, 0x80000001, N
    .word t_mul, 0x100, 3, C|V, 0x300, C|V
    .word t_mul, 0xFFFFFFFF, 0xFFFFFFFF, 0, 1, 0
    .word t_bic, 0xFF, 0x0F, N, 0xF0, 0
    .word t_mvn, 0, 0, 0, 0xFFFFFFFF, N
    .word t_addhi, 1, 0, Z|V, 2, Z|V
    .word t_addhd, 0xFFFFFFFF, 1, N, 0, N
    .word t_cmphi, 0, 1, 0, 0, N
    .word t_cmphh, 0, 2, 0, 0, Z|C
    .word 0

pc_table:
    .word t_movpc, 0, 0, Z, movpc_at + 4, Z
    .word t_movpc_odd, 0, 0, 0, movpc_odd_at + 4, 0
    .word t_addpc, 0x10, 0, C, addpc_at + 4 + 0x10, C
    .word t_adr, 0, 0, 0, adr_at + 12, 0
    .word t_adr_odd, 0, 0, 0, adr_odd_at + 10, 0
    .word t_ldrpc_odd, 0, 0, 0, 0xCAFEF00D, 0
    .word t_addsp, 0, 0, 0, 0x03007EFC + 16, 0
    .word t_subsp, 0, 0, 0, 0x03007EFC - 8, 0
    .word 0

@ routine, r0 = 0, r1, flags, taken (1) or not (0), flags unchanged
branch_table:
    .word t_beq, 0, 0, Z, 1, Z
    .word t_beq, 0, 0, N|C|V, 0, N|C|V
    .word t_bne, 0, 0, Z, 0, Z
    .word t_bne, 0, 0, C, 1, C
    .word t_bcs, 0, 0, C, 1, C
    .word t_bcs, 0, 0, N|Z|V, 0, N|Z|V
    .word t_bcc, 0, 0, C, 0, C
    .word t_bcc, 0, 0, Z, 1, Z
    .word t_bmi, 0, 0, N, 1, N
    .word t_bmi, 0, 0, Z|C|V, 0, Z|C|V
    .word t_bpl, 0, 0, N, 0, N
    .word t_bpl, 0, 0, V, 1, V
    .word t_bvs, 0, 0, V, 1, V
    .word t_bvs, 0, 0, N|Z|C, 0, N|Z|C
    .word t_bvc, 0, 0, V, 0, V
    .word t_bvc, 0, 0, N, 1, N
    .word t_bhi, 0, 0, C, 1, C
    .word t_bhi, 0, 0, C|Z, 0, C|Z
    .word t_bhi, 0, 0, 0, 0, 0
    .word t_bls, 0, 0, C|Z, 1, C|Z
    .word t_bls, 0, 0, 0, 1, 0
    .word t_bls, 0, 0, C, 0, C
    .word t_bge, 0, 0, N|V, 1, N|V
    .word t_bge, 0, 0, 0, 1, 0
    .word t_bge, 0, 0, N, 0, N
    .word t_bge, 0, 0, V, 0, V
    .word t_blt, 0, 0, N, 1, N
    .word t_blt, 0, 0, V, 1, V
    .word t_blt, 0, 0, N|V, 0, N|V
    .word t_bgt, 0, 0, N|V, 1, N|V
    .word t_bgt, 0, 0, Z|N|V, 0, Z|N|V
    .word t_bgt, 0, 0, N, 0, N
    .word t_ble, 0, 0, Z, 1, Z
    .word t_ble, 0, 0, V, 1, V
    .word t_ble, 0, 0, N|V, 0, N|V
    .word 0
