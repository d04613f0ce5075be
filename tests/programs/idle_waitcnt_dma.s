@ Waits for VBlank by polling a frame count in internal RAM, from the cartridge with the
@ prefetch buffer on, while an HBlank DMA stores WAITCNT's own value back into it every line:
@ WAITCNT reads the same, but each store empties the prefetch buffer under the waiting loop
@ and takes bus time from it. 30 frames. COUNTERS+0: frames.
    .include "dev_common.inc"
    .global _start
    .arm
_start:
    dev_start
    ldr r0, =0x4317             @ WAITCNT: the usual cartridge waits, prefetch on
    add r1, r6, #4
    strh r0, [r1]               @ WAITCNT
    str r0, [r5, #0x10]         @ the word the DMA copies from
    add r0, r5, #0x10
    str r0, [r4, #0xB0]         @ DMA0 source
    str r1, [r4, #0xB4]         @ DMA0 destination: WAITCNT
    ldr r0, =0xA3400001         @ one halfword, both addresses fixed, repeated at each HBlank
    str r0, [r4, #0xB8]
    enable_vblank_irq
    wait_frames_then_pass 30

    counting_irq_handler

    define_report
