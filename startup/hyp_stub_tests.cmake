# Tests of the hypervisor stub (hyp_stub.S) and the hand-over through
# hypervisor mode (hand_over.S); included from startup/CMakeLists.txt.
#   image: hyp_harness, a bare-metal image of the stub's own objects and a
#          harness around them, run on QEMU's virt board (label qemu).
set(HYP_STUB_DIR ${CMAKE_CURRENT_LIST_DIR})

if(QUARN_CONFIG STREQUAL "image")
  quarn_image_executable(hyp_harness
    LINKER_SCRIPT ${HYP_STUB_DIR}/tests/hyp_harness.ld
    SOURCES ${HYP_STUB_DIR}/tests/hyp_harness.S ${HYP_STUB_DIR}/hyp_stub.S ${HYP_STUB_DIR}/hand_over.S)
  target_include_directories(hyp_harness PRIVATE ${HYP_STUB_DIR} ${QUARN_ROOT}/support)
  add_custom_command(TARGET hyp_harness POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:hyp_harness> ${CMAKE_CURRENT_BINARY_DIR}/hyp_harness.bin
    VERBATIM)

  # One run per board: entered in hypervisor mode, with and without the GIC
  # system-register interface, and entered in supervisor mode.
  foreach(board virt-hyp virt-hyp-gicv3 virt)
    add_test(NAME hyp_stub.${board}
      COMMAND python3 ${HYP_STUB_DIR}/tests/run_hyp_harness.py
              --bin ${CMAKE_CURRENT_BINARY_DIR}/hyp_harness.bin ${board})
    set_tests_properties(hyp_stub.${board} PROPERTIES LABELS qemu TIMEOUT 60 ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
  endforeach()
endif()
