@ THUMB control flow and block transfers, checked in THUMB code: BL pairs near, far and
@ backwards with their return paths, a PC-relative jump table, MOV/BX/POP into r15, BX PC
@ into ARM state and back from word and halfword addresses, STMIA/LDMIA with the base in
@ the list, PUSH/POP layouts. Stores RESULT_PASS, or RESULT_FAIL_BASE + n for check n.
    .include "thumb_checks.inc"
    .syntax unified
    .global _start

    .equ BUFFER, 0x03000100

    .arm
_start:
    ldr sp, =0x03007F00
    ldr r0, =thumb_main
    bx r0
    define_report

@ A routine behind the callers, reached by a BL with a negative offset.
    .thumb
    .thumb_func
back_func:
    movs r0, #0x55
    bx lr

    .thumb_func
thumb_main:
    bl group_calls
    bl group_pc
    bl group_blocks
    ldr r0, =pass
    bx r0
    .ltorg

@ --- 1-6: BL and the three ways back ---
    .thumb_func
group_calls:
    push {lr}
    bl ret_bx
    tcheck r0, 0x11, 1
    bl ret_mov_pc
    tcheck r0, 0x22, 2
    bl ret_pop_pc
    tcheck r0, 0x33, 3
    tcheck r4, 0x3344, 4       @ POP restored r4 too
    bl far_func
after_far:
    tcheck r0, after_far + 1, 5 @ LR = the next instruction with bit 0 set
    tcheck r1, 0x44, 6
    bl back_func
    tcheck r0, 0x55, 7
    pop {pc}
    .ltorg

    .thumb_func
ret_bx:
    movs r0, #0x11
    bx lr                       @ LR odd: stays THUMB
    .thumb_func
ret_mov_pc:
    movs r0, #0x22
    mov pc, lr                  @ bit 0 dropped, THUMB state kept
    .thumb_func
ret_pop_pc:
    ldr r4, =0x3344
    push {r4, lr}
    movs r4, #0
    movs r0, #0x33
    pop {r4, pc}
    .ltorg

@ --- 8-15: writes to r15 ---
    .thumb_func
group_pc:
    push {lr}
    @ 8: a jump table through ADD pc, Rs (pc reads as the address + 4)
    movs r1, #2
    lsls r1, r1, #1
    add pc, r1
    nop
    b case0
    b case1
    b case2
case0:
    movs r0, #0x70
    b jt_done
case1:
    movs r0, #0x71
    b jt_done
case2:
    movs r0, #0x72
jt_done:
    tcheck r0, 0x72, 8

    @ 9: MOV pc, Rs with bit 0 set continues in THUMB state
    ldr r1, =movpc_target + 1
    movs r0, #0
    mov pc, r1
    movs r0, #0x99
movpc_target:
    adds r0, #0x80
    tcheck r0, 0x80, 9

    @ 10: BX into ARM code, which returns with BX LR
    ldr r1, =arm_piece
    ldr r2, =bx_back + 1
    mov lr, r2
    movs r0, #0
    bx r1
bx_back:
    tcheck r0, 0xA5, 10

    @ 11: BX pc at a word address continues in ARM state at the address + 4
    movs r0, #0
    .align 2
    bx pc
    nop
    .arm
    mov r0, #0xB1
    add r2, pc, #1
    bx r2
    .thumb
    tcheck r0, 0xB1, 11

    @ 12: BX pc at a halfword address continues at the next word, in ARM state
    movs r0, #0
    .align 2
    nop
    bx pc
    .arm
    mov r0, #0xB2
    add r2, pc, #1
    bx r2
    .thumb
    tcheck r0, 0xB2, 12

    @ 13: POP {pc} with bit 0 clear stays in THUMB state
    ldr r1, =pop_target
    push {r1}
    movs r0, #0
    pop {pc}
    movs r0, #1
pop_target:
    adds r0, #0xC0
    tcheck r0, 0xC0, 13

    @ 14, 15: SP arithmetic round trip
    mov r3, sp
    sub sp, #256
    add r0, sp, #256
    tcheck r0, 0x03007EFC, 14   @ SP inside this routine (one word pushed)
    add sp, #256
    mov r0, sp
    cmp r0, r3
    beq 2f
    movs r0, #15
    ldr r7, =fail
    bx r7
2:
    pop {pc}
    .ltorg

    .arm
arm_piece:
    mov r0, #0xA5
    bx lr

@ --- 16-27: block transfers ---
    .thumb
    .thumb_func
group_blocks:
    push {lr}
    @ 16, 17: STMIA r0!, {r0, r1} stores the old r0 (the lowest register)
    ldr r0, =BUFFER
    movs r3, r0
    movs r1, #7
    stmia r0!, {r0, r1}
    ldr r2, [r3]
    tcheck r2, BUFFER, 16
    tcheck r0, BUFFER + 8, 17
    @ 18, 19: STMIA r1!, {r0, r1} stores the new r1
    ldr r1, =BUFFER
    movs r0, #5
    .hword 0xC103               @ STMIA r1!, {r0, r1}, encoded by hand: the assembler warns
                                @ that a base stored after the lowest register is unknown
    ldr r2, [r3, #4]
    tcheck r2, BUFFER + 8, 18
    tcheck r1, BUFFER + 8, 19
    @ 20: LDMIA r0!, {r0} keeps the loaded word
    ldr r0, =BUFFER
    ldmia r0, {r0}              @ the 16-bit LDMIA r0!, {r0}: no writeback
    tcheck r0, 5, 20
    @ 21-23: LDMIA r2!, {r0, r1} writes the base back
    ldr r2, =BUFFER
    ldmia r2!, {r0, r1}
    tcheck r2, BUFFER + 8, 21
    tcheck r0, 5, 22
    tcheck r1, BUFFER + 8, 23
    @ 24, 25: PUSH {r0, lr} puts r0 below lr and moves SP by 8
    mov r3, sp
    ldr r0, =0x1234
    mov r1, lr
    push {r0, lr}
    ldr r2, [sp]
    tcheck r2, 0x1234, 24
    ldr r2, [sp, #4]
    cmp r2, r1
    beq 3f
    movs r0, #25
    ldr r7, =fail
    bx r7
3:
    add sp, #8
    @ 26, 27: a callee saves and restores r4-r7 through PUSH/POP with the return address
    ldr r4, =0x44
    ldr r5, =0x55
    ldr r6, =0x66
    bl clobber_r4_r7
    tcheck r4, 0x44, 26
    tcheck r6, 0x66, 27
    pop {pc}
    .ltorg

    .thumb_func
clobber_r4_r7:
    push {r4-r7, lr}
    movs r4, #0
    movs r5, #0
    movs r6, #0
    movs r7, #0
    pop {r4-r7, pc}

@ A routine far away, so that the first half of the BL carries a non-zero high part.
    .space 0x20000
    .thumb_func
far_func:
    mov r0, lr
    movs r1, #0x44
    bx lr
