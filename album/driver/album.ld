/* The album's cartridge image: start-up code first (the song number sits in its second word),
   the THUMB driver and the data in ROM, the mixer and interrupt handler copied to internal
   work RAM at start. The driver's state record comes first there, at 0x03000000, where tests
   and rip makers find it. */
ENTRY(_start)
MEMORY
{
  rom (rx) : ORIGIN = 0x08000000, LENGTH = 32M
  iwram (rwx) : ORIGIN = 0x03000000, LENGTH = 0x7E00
}
SECTIONS
{
  .text : {
    KEEP(*(.text.start))
    *(.text .text.*)
    *(.rodata .rodata.*)
    . = ALIGN(4);
  } > rom
  .iwram : {
    __iwram_start = .;
    KEEP(*(.driver_state))
    *(.iwram .iwram.*)
    *(.data .data.*)
    . = ALIGN(4);
    __iwram_end = .;
  } > iwram AT > rom
  __iwram_load = LOADADDR(.iwram);
  .bss (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
    __bss_end = .;
  } > iwram
  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.note*) }
}
