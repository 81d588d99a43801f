ENTRY(qemu_test_entry)
SECTIONS
{
  . = 0;
  .text : { *(.text.entry) *(.text .text.*) *(.rodata .rodata.*) }
  . = ALIGN(4);
  .got : { __got_start = .; *(.got .got.*) __got_end = .; }
  .data : { *(.data .data.*) }
  . = ALIGN(4);
  .bss : { __bss_start = .; *(.bss .bss.* COMMON) . = ALIGN(4); __bss_end = .; }
  . = ALIGN(8);
  . += 0x2000;
  __stack_end = .;
  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.note*) }
}
