@ Start-up for C test programs: a stack in internal RAM, then main, then an endless loop.
    .section .text.start
    .global _start
    .arm
_start:
    ldr sp, =0x03007F00
    bl main
1:  b 1b
    .ltorg
