/* Test programs: one contiguous image from __base (0x08000000 cartridge, 0x02000000 work RAM),
   start-up code first, so the entry point is always the first word. */
ENTRY(_start)
SECTIONS
{
  . = __base;
  .text : {
    KEEP(*(.text.start))
    *(.text .text.*)
    *(.rodata .rodata.*)
    *(.data .data.*)
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
  }
  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.note*) }
}
