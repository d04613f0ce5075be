@ Waits for VBlank by polling a frame count in internal RAM that the interrupt handler keeps:
@ an ARM idle loop in the cartridge, 30 frames. COUNTERS+0: frames.
    .include "dev_common.inc"
    .global _start
    .arm
_start:
    dev_start
    enable_vblank_irq
    mov r7, #0                  @ the last frame seen
wait:
    ldr r1, [r5]
    cmp r1, r7
    beq wait                    @ idle until the handler counts a frame
    mov r7, r1
    cmp r7, #30
    blo wait
    b pass

irq_handler:
    acknowledge_irqs
    ldr r12, [r3]
    add r12, r12, #1
    str r12, [r3]
    bx lr

    define_report
