/* The cache harness: linked at 0, runs wherever it is loaded. Its vectors
   come first, so that the image's first 32 bytes are a vector table. */
ENTRY(cache_harness_vectors)
SECTIONS
{
  . = 0;
  .text : {
    *(.text.cache_harness)
    *(.text.fixed_stretch.caches)
    *(.text.startup.caches)
    cache_harness_end = .;
  }
  .bss (NOLOAD) : { *(.bss.cache_harness) }
  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.note*) *(.ARM.attributes) }
}
