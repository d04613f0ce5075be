@ Start-up of the album's driver: stacks, the copy of the internal-RAM code, cleared
@ variables, then main (THUMB). Also the BIOS calls the C code makes.
    .syntax unified
    .section .text.start, "ax"
    .arm
    .global _start
_start:
    b       reset
    .global song_select
song_select:
    .word   0                       @ the song to play; each track's .minigsf overlays it
reset:
    mov     r0, #0x12               @ IRQ mode stack
    msr     cpsr_c, r0
    ldr     sp, =0x03007FA0
    mov     r0, #0x1F               @ System mode stack
    msr     cpsr_c, r0
    ldr     sp, =0x03007F00
    ldr     r0, =__iwram_load
    ldr     r1, =__iwram_start
    ldr     r2, =__iwram_end
1:  cmp     r1, r2
    ldrlo   r3, [r0], #4
    strlo   r3, [r1], #4
    blo     1b
    ldr     r1, =__bss_start
    ldr     r2, =__bss_end
    mov     r3, #0
2:  cmp     r1, r2
    strlo   r3, [r1], #4
    blo     2b
    ldr     r0, =main
    mov     lr, pc
    bx      r0
3:  b       3b
    .ltorg

    .text
    .thumb
    .global bios_lz77_uncomp_wram
    .thumb_func
bios_lz77_uncomp_wram:              @ (source, destination)
    swi     0x11
    bx      lr

    .global bios_vblank_intr_wait
    .thumb_func
bios_vblank_intr_wait:
    swi     0x05
    bx      lr
