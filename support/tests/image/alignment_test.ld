/* The memory routines' test program: linked where QEMU loads it, below the
   stacks and the buffers it uses (0x40200000 and up); no writable data. */
ENTRY(alignment_test_entry)
SECTIONS
{
  . = 0x40100000;
  .text : { *(.text.entry) *(.text .text.*) *(.rodata .rodata.*) }
  .got : { *(.got .got.*) }
  .data : { *(.data .data.*) *(.bss .bss.* COMMON) }
  ASSERT(SIZEOF(.data) == 0, "the test program keeps no writable data")
  ASSERT(. <= 0x40200000, "the test program overlaps its buffers")
  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.note*) }
}
