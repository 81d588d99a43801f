ENTRY(stub_link_check_entry)
SECTIONS
{
  . = 0;
  .text : { *(.text.stub_link_check_entry) *(.text .text.*) *(.rodata .rodata.*) }
  .got : { *(.got .got.*) }
  .data : { *(.data .data.*) }
  .bss : { *(.bss .bss.* COMMON) }
  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.note*) }
}
