// The start-up's ordinary routines: the decompression driver, the
// decompressor heap and the fatal halt. Built position-independent: they
// reach every global through the global offset table, which the start-up
// rebases before they run.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*unpack_error_callback)(const char* message);

// Decodes kernel_payload into output; returns 0, and only on success.
int decompress_payload(uint8_t* output, uintptr_t heap_start_address, uintptr_t heap_end_address,
                       uint32_t machine_type);

// Decodes one XZ stream in a single call into at most output_limit bytes at
// output. 0 on success; otherwise the callback gets the message, and -1
// follows if it returns.
int unpack_xz_single_call(const uint8_t* input, uint32_t input_length, uint8_t* output,
                          uint32_t output_limit, unpack_error_callback error);

// The bump allocator over the decompressor heap, for the XZ decoder.
void* heap_alloc(int32_t size);
void heap_free(void* address);

// The start-up's character output.
void startup_print(const char* text);

// Heap and record words in BSS.
extern uintptr_t heap_start;
extern uintptr_t heap_end;
extern uintptr_t heap_cursor;
extern int32_t heap_live_count;
extern uintptr_t unpack_destination;
extern uint32_t recorded_machine_type;

// The payload: the XZ stream, then kernel_size_word; kernel_payload_end is
// the end of kernel_size_word.
extern const uint8_t kernel_payload[];
extern const uint8_t kernel_payload_end[];

#ifdef __cplusplus
}
#endif
