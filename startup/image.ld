/* The boot image, linked for address 0 with every file offset equal to its
 * address (and to its PE RVA). The absolute symbols at the end feed the
 * header words. */

ENTRY(loader_entry)

SECTIONS
{
  . = 0;
  .head : {
    KEEP(*(.head))
    . = 0x1000;
  } =0

  .text 0x1000 : {
    /* The road must start at 0x1000, and everything that still runs from
     * the old place during a self-move must lie below 0x800 bytes past
     * rebase_and_unpack_step: the road, then the stretch of cache routines
     * and hand-over code that the UEFI entry cleans first. */
    KEEP(*(.text.startup.road))
    KEEP(*(.text.fixed_stretch.caches))
    KEEP(*(.text.fixed_stretch.jump))
    KEEP(*(.text.fixed_stretch.uefi_entry))
    *(.text.startup.*)
    *(.text .text.*)
    . = ALIGN(4);
    KEEP(*(.rodata.extension_table))
    *(.rodata .rodata.*)
    . = ALIGN(4);
    KEEP(*(.payload.kernel))
    . = ALIGN(0x1000);
  } =0

  .data : {
    got_start = .;
    *(.got)
    *(.got.plt)
    got_end = .;
    *(.data.stub .data.stub.*)
    *(.data .data.*)
    . = ALIGN(0x200);
  } =0
  loaded_data_end = .;

  .bss (NOLOAD) : {
    bss_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(8);
    bss_end = .;
  }
  .stack (NOLOAD) : {
    startup_stack = .;
    . += 4096;
    startup_stack_end = .;
  }

  /DISCARD/ : {
    *(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.note*) *(.interp) *(.dynamic) *(.dynsym) *(.dynstr) *(.hash)
  }
}

loaded_data_size = ABSOLUTE(loaded_data_end);
extension_table_offset = ABSOLUTE(extension_table);
kernel_size_word_file_offset = ABSOLUTE(kernel_size_word);
pe_text_size = ABSOLUTE(SIZEOF(.text));
pe_data_rva = ABSOLUTE(ADDR(.data));
pe_data_raw_size = ABSOLUTE(SIZEOF(.data));
/* The virtual size covers BSS, startup_stack and the decompressor heap: UEFI
 * firmware then allocates the heap's room with the image, and the
 * decompressor, which writes its heap after ExitBootServices, cannot land on
 * anything the firmware or the stub placed directly after the image (U-Boot
 * keeps runtime-services data there). */
pe_data_virtual_size = ABSOLUTE(ALIGN(SIZEOF(.data) + (bss_end - bss_start) + 4096 + 0x10000, 0x200));
pe_size_of_image = ABSOLUTE(pe_data_rva + pe_data_virtual_size);
pe_entry_point = ABSOLUTE(uefi_image_entry);

ASSERT(loader_entry == 0x1000, "loader_entry must be the first instruction at 0x1000")
ASSERT(pe_headers_end <= 0x1000, "the PE headers must end below 0x1000")
/* A self-move copies the image to 0x800 bytes or more past the kernel's end,
 * which lies above rebase_and_unpack_step: the cache routines that the move
 * still runs from the old place (up to the end of the clean routines, where
 * the hand-over code begins) must lie below that. */
ASSERT(kernel_jump_vectors - rebase_and_unpack_step <= 0x800,
       "the cache routines of the fixed stretch must end within 0x800 bytes of rebase_and_unpack_step")
