@ Waits for VBlank by polling a frame count in internal RAM that the interrupt handler keeps:
@ an ARM idle loop in the cartridge, 30 frames. COUNTERS+0: frames.
    .include "dev_common.inc"
    .global _start
    .arm
_start:
    dev_start
    enable_vblank_irq
    wait_frames_then_pass 30

    counting_irq_handler

    define_report
