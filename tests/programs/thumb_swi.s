@ Software interrupts from THUMB code: Div and DivArm run in the BIOS image (ARM code in
@ supervisor mode) and return to the THUMB caller with its flags, LR and SP; Sqrt runs in
@ host code and continues with the next instruction; service 0xFA does nothing.
@ Stores RESULT_PASS, or RESULT_FAIL_BASE + n for check n.
    .include "thumb_checks.inc"
    .syntax unified
    .global _start

    .arm
_start:
    ldr sp, =0x03007F00
    ldr r0, =thumb_main
    bx r0
    define_report

    .thumb
    .thumb_func
thumb_main:
    @ 1-6: Div 100 / 7
    ldr r2, =0x1234
    mov lr, r2
    movs r0, #100
    movs r1, #7
    movs r4, #0                 @ Z set before the call
    swi 6
    beq 1f
    movs r0, #1
    ldr r7, =fail
    bx r7
1:
    tcheck r0, 14, 2
    tcheck r1, 2, 3
    tcheck r3, 14, 4
    mov r2, lr
    tcheck r2, 0x1234, 5
    mov r2, sp
    tcheck r2, 0x03007F00, 6

    @ 7-9: Div -100 / 7 rounds toward zero
    ldr r0, =-100
    movs r1, #7
    swi 6
    tcheck r0, -14, 7
    tcheck r1, -2, 8
    tcheck r3, 14, 9

    @ 10, 11: Sqrt, then the next instruction runs
    ldr r0, =144
    movs r5, #0
    swi 8
    movs r5, #0x5A
    tcheck r0, 12, 10
    tcheck r5, 0x5A, 11

    @ 12: service 0xFA is ignored
    movs r0, #77
    swi 0xFA
    tcheck r0, 77, 12

    @ 13: DivArm takes the numerator in r1
    movs r0, #7
    movs r1, #100
    swi 7
    tcheck r0, 14, 13

    ldr r0, =pass
    bx r0
    .ltorg
