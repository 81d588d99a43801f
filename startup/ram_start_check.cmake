# The RAM-start check of the loader road, kept apart from the rest of
# startup/: included from startup/CMakeLists.txt.

if(QUARN_CONFIG STREQUAL "image")
  quarn_freestanding_library(ram_start_check PIE ram_start_check.cpp)
  target_include_directories(ram_start_check PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(ram_start_check PUBLIC fdt support)

  # It runs before the global offset table is rebased and BSS is cleared: its
  # object must hold no writable data, no global-offset-table or absolute
  # relocation, and call nothing but the libfdt lookups and strcmp.
  add_test(NAME ram_start_check_object
           COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/tests/check_early_object.py
                   $<TARGET_FILE:ram_start_check> fdt_path_offset fdt_getprop fdt_next_node strcmp)
endif()

if(QUARN_CONFIG STREQUAL "armtest")
  quarn_freestanding_library(ram_start_check PIE ram_start_check.cpp)
  target_include_directories(ram_start_check PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(ram_start_check PUBLIC fdt support_text)

  # Trees of the tests: compiled from source by dtc, and the trees that QEMU's
  # virt board hands a boot loader, dumped by QEMU itself.
  set(tree_dir ${CMAKE_CURRENT_BINARY_DIR}/ram_start_trees)
  file(MAKE_DIRECTORY ${tree_dir})
  file(GLOB tree_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/trees/*.dts)
  set(trees)
  foreach(source ${tree_sources})
    get_filename_component(name ${source} NAME_WE)
    add_custom_command(OUTPUT ${tree_dir}/${name}.dtb
      COMMAND dtc -q -I dts -O dtb -o ${tree_dir}/${name}.dtb ${source}
      DEPENDS ${source} VERBATIM)
    list(APPEND trees ${tree_dir}/${name}.dtb)
  endforeach()
  foreach(ram 256M 3G)
    add_custom_command(OUTPUT ${tree_dir}/qemu_virt_${ram}.dtb
      COMMAND qemu-system-arm -M virt,dumpdtb=${tree_dir}/qemu_virt_${ram}.dtb -cpu cortex-a15
              -m ${ram} -nographic -monitor none -net none
      VERBATIM)
    list(APPEND trees ${tree_dir}/qemu_virt_${ram}.dtb)
  endforeach()
  # QEMU's tree as a boot loader would edit it before starting the image
  # (U-Boot: fdt set /chosen quarn,usable-memory-range <...>).
  add_custom_command(OUTPUT ${tree_dir}/qemu_virt_256M_limited.dtb
    COMMAND ${CMAKE_COMMAND} -E copy ${tree_dir}/qemu_virt_256M.dtb ${tree_dir}/qemu_virt_256M_limited.dtb
    COMMAND fdtput -t x ${tree_dir}/qemu_virt_256M_limited.dtb /chosen quarn,usable-memory-range
            0 41000000 0 1000000
    DEPENDS ${tree_dir}/qemu_virt_256M.dtb VERBATIM)
  list(APPEND trees ${tree_dir}/qemu_virt_256M_limited.dtb)
  add_custom_target(ram_start_check_trees DEPENDS ${trees})

  quarn_arm_test(ram_start_check_tests tests/ram_start_check_test.cpp)
  target_link_libraries(ram_start_check_tests PRIVATE ram_start_check)
  target_compile_definitions(ram_start_check_tests PRIVATE RAM_START_TREES="${tree_dir}")
  add_dependencies(ram_start_check_tests ram_start_check_trees)
endif()

if(QUARN_CONFIG STREQUAL "armtest")
  # Benchmark, not a test: prints the stack that the check takes on a tree.
  add_executable(ram_start_check_stack_bench tests/ram_start_check_stack_bench.cpp)
  target_compile_options(ram_start_check_stack_bench PRIVATE ${QUARN_WARNINGS} -O2)
  target_link_libraries(ram_start_check_stack_bench PRIVATE ram_start_check -static)
endif()
