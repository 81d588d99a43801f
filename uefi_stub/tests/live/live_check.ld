/* A PE32 application linked at 0; the binary copy keeps file offset = RVA. */
ENTRY(live_check_entry)
SECTIONS
{
  . = 0;
  .pe_header : { KEEP(*(.pe_header)) . = 0x1000; }
  .text : {
    *(.text.live_check_entry) *(.text .text.*) *(.rodata .rodata.*)
    . = ALIGN(0x1000);
  }
  /* BSS is kept as zero bytes of the data, so the file holds all of it. */
  .data : {
    *(.got .got.*) *(.data .data.*) *(.bss .bss.* COMMON)
    LONG(0)
    . = ALIGN(0x1000);
  }
  live_code_start = ABSOLUTE(ADDR(.text));
  live_code_bytes = ABSOLUTE(SIZEOF(.text));
  live_data_start = ABSOLUTE(ADDR(.data));
  live_data_bytes = ABSOLUTE(SIZEOF(.data));
  live_image_bytes = ABSOLUTE(ADDR(.data) + SIZEOF(.data));
  live_entry_rva = ABSOLUTE(live_check_entry);
  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.note*) }
}
