/* The test kernel runs wherever it is placed: everything lies in one
   read-only block from address 0, the entry first. Its writable memory is
   past the end of the file (see kernel_layout.h), so any writable section
   here would be a global that the design does not have. */
ENTRY(kernel_entry)
SECTIONS
{
  . = 0;
  .text : { KEEP(*(.text.kernel_entry)) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .writable : {
    writable_begin = .;
    *(.got .got.*) *(.data .data.*) *(.bss .bss.* COMMON)
    writable_end = .;
  }
  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.note*) }
}
ASSERT(kernel_entry == 0, "kernel_entry must be the first byte")
ASSERT(writable_end == writable_begin, "the test kernel has no writable globals")
