// The first 4 KiB of the image: the boot-loader header, whose first bytes are
// also the DOS stub's "MZ", and the PE32 headers for UEFI firmware. The
// sizes and offsets come from absolute symbols of the linker script.

        .syntax unified
        .arm
        .arch   armv4
        .section .head, "ax", %progbits

// boot_image_header: words 0-8 run when a boot loader jumps to offset 0.
        .global boot_image_header
boot_image_header:
        .word   0xe2255a4d                      // eor r5, r5, #0x4d000: "MZ"
        .word   0xe2255a4d                      // the same again: r5 as it was
        .rept   6
        .word   0xe1a00000                      // mov r0, r0
        .endr
entry_branch:
        b       loader_entry
image_magic:            .word 0x016f2818
load_address:           .word 0                 // runs wherever it is loaded
image_end:              .word loaded_data_size
byte_order_mark:        .word 0x04030201
ext_table_marker:       .word 0x45454545
ext_table_offset:       .word extension_table_offset
pe_header_offset:       .word pe_signature - boot_image_header   // also e_lfanew

pe_signature:
        .ascii  "PE\0\0"
pe_file_header:
        .hword  0x01c2                          // Machine: ARM/Thumb mixed, as UEFI names 32-bit ARM
        .hword  2                               // NumberOfSections: .text, .data
        .word   0                               // TimeDateStamp
        .word   0                               // PointerToSymbolTable
        .word   0                               // NumberOfSymbols
        .hword  pe_optional_header_end - pe_optional_header
        .hword  0x0306                          // executable, 32-bit, line numbers and debug
                                                // stripped; relocations not stripped, so the
                                                // firmware may load it anywhere
pe_optional_header:
        .hword  0x10b                           // PE32
        .byte   2, 20                           // linker version
        .word   pe_text_size                    // SizeOfCode
        .word   pe_data_virtual_size            // SizeOfInitializedData
        .word   0                               // SizeOfUninitializedData
        .word   pe_entry_point                  // AddressOfEntryPoint
        .word   0x1000                          // BaseOfCode
        .word   pe_data_rva                     // BaseOfData
        .word   0                               // ImageBase
        .word   0x1000                          // SectionAlignment
        .word   0x200                           // FileAlignment
        .hword  0, 0                            // operating-system version
        .hword  3, 0                            // image version
        .hword  0, 0                            // subsystem version
        .word   0                               // Win32VersionValue
        .word   pe_size_of_image                // SizeOfImage
        .word   0x1000                          // SizeOfHeaders
        .word   0                               // CheckSum
        .hword  10                              // Subsystem: EFI application
        .hword  0                               // DllCharacteristics
        .word   0, 0, 0, 0                      // stack and heap reserve and commit
        .word   0                               // LoaderFlags
        .word   6                               // NumberOfRvaAndSizes
        .rept   6
        .word   0, 0                            // no export, import, resource, exception,
        .endr                                   // certificate or base-relocation table
pe_optional_header_end:

pe_section_table:
        .ascii  ".text\0\0\0"
        .word   pe_text_size                    // VirtualSize
        .word   0x1000                          // VirtualAddress
        .word   pe_text_size                    // SizeOfRawData
        .word   0x1000                          // PointerToRawData
        .word   0, 0                            // relocations, line numbers
        .hword  0, 0
        .word   0x60000020                      // code, execute, read

        .ascii  ".data\0\0\0"
        .word   pe_data_virtual_size            // VirtualSize: data, BSS, startup_stack and the decompressor heap
        .word   pe_data_rva                     // VirtualAddress
        .word   pe_data_raw_size                // SizeOfRawData: the initialised data
        .word   pe_data_rva                     // PointerToRawData
        .word   0, 0
        .hword  0, 0
        .word   0xc0000040                      // initialised data, read, write
        .global pe_headers_end
pe_headers_end:
        .word   0xe320f000, 0xe320f000          // nop, nop
