/* The hypervisor-stub harness: linked at 0, runs wherever it is loaded; its
   entry is its first instruction. */
ENTRY(hyp_harness_start)
SECTIONS
{
  . = 0;
  .text : {
    *(.text.hyp_harness)
    *(.text.startup.hyp)
    *(.text.fixed_stretch.jump)
    *(.rodata.hyp_harness)
  }
  .bss (NOLOAD) : { *(.bss.hyp_harness) }
  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.note*) *(.ARM.attributes) }
}
