# The checks the loader road makes before it places anything by the size
# word: the size word against the stream's index, and the boot loader's
# device tree against what the placement writes. Included from
# startup/CMakeLists.txt.

if(QUARN_CONFIG STREQUAL "image")
  quarn_freestanding_library(placement_checks PIE size_word_check.cpp tree_guard.cpp)
  target_include_directories(placement_checks PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}
                             PRIVATE ${QUARN_ROOT}/xz ${QUARN_ROOT}/support)
  target_link_libraries(placement_checks PUBLIC xz fdt)

  # They run before the global offset table is rebased (the size-word check
  # reaches the decoder's CRC32 only through the slot the road aims first).
  add_test(NAME placement_checks_object
           COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/tests/check_early_object.py
                   $<TARGET_FILE:placement_checks> xz_crc32_init _ZN2xz12crc32_updateEjPKhj)
endif()

if(QUARN_CONFIG STREQUAL "armtest")
  quarn_freestanding_library(placement_checks PIE size_word_check.cpp tree_guard.cpp)
  target_include_directories(placement_checks PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${QUARN_ROOT}/xz
                             PRIVATE ${QUARN_ROOT}/support)
  target_link_libraries(placement_checks PUBLIC xz fdt)
  quarn_arm_test(placement_checks_tests tests/placement_checks_test.cpp)
  target_link_libraries(placement_checks_tests PRIVATE placement_checks)
endif()
