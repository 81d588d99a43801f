# Cache and MMU control (cache_mmu.S) and its tests; included from
# startup/CMakeLists.txt.
#   image:   library cache_mmu; the cache harness images, run on emulated
#            boards (label qemu); the check of the assembled processor table.
#   armtest: cache_mmu_trace_tests, the routines in user mode with every CP15
#            access trapped and recorded.
set(CACHE_MMU_DIR ${CMAKE_CURRENT_LIST_DIR})

if(QUARN_CONFIG STREQUAL "image")
  quarn_freestanding_library(cache_mmu PIE ${CACHE_MMU_DIR}/cache_mmu.S)
  target_include_directories(cache_mmu PUBLIC ${CACHE_MMU_DIR} ${QUARN_ROOT}/support)

  # One harness image per variant: NAME, then its compile definitions.
  function(cache_harness name)
    quarn_image_executable(${name}
      LINKER_SCRIPT ${CACHE_MMU_DIR}/tests/cache_harness.ld
      SOURCES ${CACHE_MMU_DIR}/tests/cache_harness.S
      LIBS cache_mmu)
    target_compile_definitions(${name} PRIVATE ${ARGN})
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${name}> ${CMAKE_CURRENT_BINARY_DIR}/${name}.bin
      VERBATIM)
  endfunction()
  cache_harness(cache_harness)
  cache_harness(cache_harness_far CACHE_HARNESS_DESTINATION_ABOVE=0x10000000)
  cache_harness(cache_harness_undefined CACHE_HARNESS_UNDEFINED_PROBE=1)

  # TEST_NAME HARNESS BOARD [runner options]
  function(cache_harness_test test harness board)
    add_test(NAME ${test}
      COMMAND python3 ${CACHE_MMU_DIR}/tests/run_cache_harness.py
              --elf $<TARGET_FILE:${harness}> --bin ${CMAKE_CURRENT_BINARY_DIR}/${harness}.bin ${ARGN} ${board})
    set_tests_properties(${test} PROPERTIES LABELS qemu TIMEOUT 90 ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
  endfunction()
  foreach(board versatilepb realview-eb-arm1136 raspi0 collie
                virt-cortex-a15 virt-cortex-a7 realview-pb-a8 vexpress-a9)
    cache_harness_test(cache_harness.${board} cache_harness ${board})
  endforeach()
  # The running code outside the cacheable window: its two sections rewritten.
  foreach(board virt-cortex-a15 raspi0 collie)
    cache_harness_test(cache_harness_far.${board} cache_harness_far ${board} --far)
  endforeach()
  # One board for each way the harness gets its vectors: VBAR, a table
  # written at 0, the harness's own copy in flash at 0.
  foreach(board virt-cortex-a15 versatilepb collie)
    cache_harness_test(cache_harness_undefined.${board} cache_harness_undefined ${board} --undefined)
  endforeach()

  add_test(NAME cpu_cache_table
    COMMAND python3 ${CACHE_MMU_DIR}/tests/cpu_cache_table_test.py $<TARGET_FILE:cache_harness>)
  set_tests_properties(cpu_cache_table PROPERTIES ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
endif()

if(QUARN_CONFIG STREQUAL "armtest")
  add_executable(cache_mmu_trace_tests
    ${CACHE_MMU_DIR}/tests/cache_mmu_trace_test.cpp
    ${CACHE_MMU_DIR}/tests/cp15_trap.cpp
    ${CACHE_MMU_DIR}/tests/cache_routine_call.S
    ${CACHE_MMU_DIR}/cache_mmu.S)
  target_include_directories(cache_mmu_trace_tests PRIVATE ${CACHE_MMU_DIR} ${CACHE_MMU_DIR}/tests ${QUARN_ROOT}/support)
  target_compile_options(cache_mmu_trace_tests PRIVATE ${QUARN_WARNINGS} -Wno-psabi -O1 -g -marm)
  target_link_libraries(cache_mmu_trace_tests PRIVATE GTest::gtest_main GTest::gmock -static)
  # A processor model on which user-mode MIDR reads trap like every other
  # CP15 access (qemu-arm's default model lets them through).
  gtest_discover_tests(cache_mmu_trace_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT QEMU_CPU=cortex-a15)
endif()
