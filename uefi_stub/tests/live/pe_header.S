// The headers of a minimal PE32 EFI application (machine 0x1c2, subsystem
// 10), laid out so that every section's file offset equals its RVA: the
// image is linked at 0 and copied to a binary as it lies. The values come
// from absolute symbols of the linker script. No base relocations: the code
// is position-independent and its data holds no addresses.
	.section .pe_header, "a"
	.arch armv7-a

pe_dos_header:
	.ascii "MZ"
	.fill 0x3c - 2, 1, 0
	.long pe_signature - pe_dos_header	// e_lfanew

pe_signature:
	.ascii "PE\0\0"
	// COFF file header
	.short 0x01c2				// Machine
	.short 2				// NumberOfSections
	.long 0					// TimeDateStamp
	.long 0					// PointerToSymbolTable
	.long 0					// NumberOfSymbols
	.short pe_section_table - pe_optional_header	// SizeOfOptionalHeader
	.short 0x0302				// executable, 32-bit, debug stripped

pe_optional_header:
	.short 0x010b				// PE32
	.byte 0, 0				// linker version
	.long live_code_bytes			// SizeOfCode
	.long live_data_bytes			// SizeOfInitializedData
	.long 0					// SizeOfUninitializedData
	.long live_entry_rva			// AddressOfEntryPoint
	.long live_code_start			// BaseOfCode
	.long live_data_start			// BaseOfData
	.long 0					// ImageBase
	.long 0x1000				// SectionAlignment
	.long 0x200				// FileAlignment
	.short 0, 0				// operating system version
	.short 0, 0				// image version
	.short 0, 0				// subsystem version
	.long 0					// Win32VersionValue
	.long live_image_bytes			// SizeOfImage
	.long live_code_start			// SizeOfHeaders
	.long 0					// CheckSum
	.short 10				// Subsystem: EFI application
	.short 0				// DllCharacteristics
	.long 0, 0, 0, 0			// stack and heap reserve and commit
	.long 0					// LoaderFlags
	.long 16				// NumberOfRvaAndSizes
	.fill 16 * 8, 1, 0			// data directories: none

pe_section_table:
	.ascii ".text\0\0\0"
	.long live_code_bytes			// VirtualSize
	.long live_code_start			// VirtualAddress
	.long live_code_bytes			// SizeOfRawData
	.long live_code_start			// PointerToRawData
	.long 0, 0
	.short 0, 0
	.long 0x60000020			// code, execute, read

	.ascii ".data\0\0\0"
	.long live_data_bytes
	.long live_data_start
	.long live_data_bytes
	.long live_data_start
	.long 0, 0
	.short 0, 0
	.long 0xc0000040			// initialised data, read, write
