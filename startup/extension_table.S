// extension_table: records for boot loaders, each a run of words that
// begins with its length in words; a 0 word ends the table. Of the image's
// own code only the UEFI stub reads it: the zero fill, which the kernel
// region must hold with the kernel.

        .section .rodata.extension_table, "a", %progbits
        .p2align 2
        .global extension_table
extension_table:
kernel_size_record:
        .word   6                               // record_words
        .ascii  "KLSZ"                          // record_tag
        .word   kernel_size_word_file_offset    // size_word_offset
        .global kernel_zero_fill_word
kernel_zero_fill_word:
        .word   kernel_zero_fill_bytes          // zero-filled memory the kernel needs beyond its image
        .word   0x8000                          // kernel_ram_offset
        .word   0x10000                         // unpack_heap_size
        .word   0                               // end of table
