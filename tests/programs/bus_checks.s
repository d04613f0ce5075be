@ Bus behaviour as seen from ARM code: mirrors, rotated loads, signed halfword loads,
@ video RAM and palette byte writes, OAM byte drops, WAITCNT, backup regions.
@ Stores RESULT_PASS, or RESULT_FAIL_BASE + n for the first failing check n.
    .include "result.inc"
    .global _start
    .arm
_start:
    ldr r10, =RESULT_ADDR
    mov r11, #0                 @ check number

    @ 1: internal RAM mirror and rotated word load
    ldr r0, =0x03000100
    ldr r1, =0x44332211
    str r1, [r0]
    ldr r2, =0x03008101         @ mirror + 1
    ldr r3, [r2]
    ldr r4, =0x11443322
    bl check_eq

    @ 2: halfword load at an odd address rotates
    ldrh r3, [r2]
    ldr r4, =0x11000022
    bl check_eq

    @ 3: signed halfword load at an odd address gives the sign-extended byte
    ldr r0, =0x03000200
    ldr r1, =0x80FE
    strh r1, [r0]
    ldrsh r3, [r0, #1]
    mvn r4, #0x7F               @ 0xFFFFFF80
    bl check_eq

    @ 4: external work RAM mirror
    ldr r0, =0x02000010
    ldr r1, =0xCAFEF00D
    str r1, [r0]
    ldr r2, =0x02040010
    ldr r3, [r2]
    mov r4, r1
    bl check_eq

    @ 5: video RAM byte write in mode 0 lands in both halves
    ldr r0, =0x06000001
    mov r1, #0xAB
    strb r1, [r0]
    ldr r2, =0x06000000
    ldrh r3, [r2]
    ldr r4, =0xABAB
    bl check_eq

    @ 6: video RAM byte write to the object tiles in mode 0 is dropped
    ldr r0, =0x06010000
    strb r1, [r0]
    ldrh r3, [r0]
    mov r4, #0
    bl check_eq

    @ 7: palette byte write
    ldr r0, =0x05000003
    mov r1, #0x7C
    strb r1, [r0]
    ldr r2, =0x05000002
    ldrh r3, [r2]
    ldr r4, =0x7C7C
    bl check_eq

    @ 8: OAM drops bytes
    ldr r0, =0x07000000
    mov r1, #0x55
    strb r1, [r0]
    ldrh r3, [r0]
    mov r4, #0
    bl check_eq

    @ 9: backup regions read as zero
    ldr r0, =0x0E000000
    ldrb r3, [r0]
    ldr r0, =0x0D000000
    ldr r5, [r0]
    orr r3, r3, r5
    mov r4, #0
    bl check_eq

    @ 10: WAITCNT reads back without bit 15
    ldr r0, =0x04000204
    ldr r1, =0xC317
    strh r1, [r0]
    ldrh r3, [r0]
    ldr r4, =0x4317
    bl check_eq

    @ 11: ROM writes are dropped
    ldr r0, =0x08000000
    ldr r5, [r0]
    mov r1, #0
    str r1, [r0]
    ldr r3, [r0]
    mov r4, r5
    bl check_eq

    ldr r0, =RESULT_PASS
    str r0, [r10]
done:
    b done

@ Next check: r3 must equal r4, else the failure code is stored and the program stops.
    define_counted_check
