// kernel_payload: the kernel as one XZ stream, directly followed by
// kernel_size_word, its decompressed size. The image builder assembles this
// with KERNEL_PAYLOAD_FILE (the stream's path) and KERNEL_SIZE defined.

        .section .payload.kernel, "a", %progbits
        .p2align 2
        .global kernel_payload
kernel_payload:
        .incbin KERNEL_PAYLOAD_FILE
        .global kernel_size_word
kernel_size_word:
        .byte   (KERNEL_SIZE) & 0xff, ((KERNEL_SIZE) >> 8) & 0xff
        .byte   ((KERNEL_SIZE) >> 16) & 0xff, ((KERNEL_SIZE) >> 24) & 0xff
        .global kernel_payload_end
kernel_payload_end:
