# Flags and helpers shared by every folder.

set(QUARN_WARNINGS -Wall -Wextra -Wno-unused-parameter)

if(QUARN_CONFIG STREQUAL "image")
  # The architecture of everything a boot loader's road runs before the
  # kernel: ARMv5TE code runs on every processor from ARM926EJ-S and XScale
  # to ARMv7. The UEFI stub, which only UEFI firmware starts, is ARMv7.
  set(QUARN_ARCH armv5te CACHE STRING "architecture of the boot-loader road: armv5te, armv6k or armv7-a")
  if(NOT QUARN_ARCH MATCHES "^(armv5te|armv6k|armv7-a)$")
    message(FATAL_ERROR "QUARN_ARCH must be armv5te, armv6k or armv7-a (got '${QUARN_ARCH}')")
  endif()
  # The test kernel runs on the oldest processor a boot test starts.
  set(QUARN_OLDEST_ARCH armv5te)
  set(QUARN_UEFI_ARCH armv7-a)
  # A32, soft-float, no run-time library of any kind. Jump tables would hold
  # absolute addresses, which nothing fixes up at run time. Every access is
  # aligned: with the MMU off (and on ARMv5 with it on) an unaligned word
  # access faults or reads rotated bytes.
  set(QUARN_FREESTANDING_FLAGS
    -march=${QUARN_ARCH} -marm -mfloat-abi=soft -mno-unaligned-access -ffreestanding -fno-builtin -nostdlib
    -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-jump-tables
    -fno-stack-protector -fno-unwind-tables -fno-asynchronous-unwind-tables
    -ffunction-sections -fdata-sections -O2)
  # Code that reaches its globals relative to the program counter. -fpie
  # alone still reaches a variable defined in another file through the global
  # offset table, which holds link-time addresses until the start-up rebases it.
  set(QUARN_PIE_FLAGS -fpie -fvisibility=hidden -fdirect-access-external-data)
  # Code that reaches every global through the global offset table, which the
  # start-up rebases before that code runs.
  set(QUARN_GOT_FLAGS -fpic)
elseif(QUARN_CONFIG STREQUAL "armtest")
  set(QUARN_FREESTANDING_FLAGS -O2 -fno-builtin -marm)
  set(QUARN_PIE_FLAGS)
  set(QUARN_GOT_FLAGS)
else()
  set(QUARN_FREESTANDING_FLAGS -O2 -fno-builtin)
  set(QUARN_PIE_FLAGS)
  set(QUARN_GOT_FLAGS)
  set(QUARN_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g)
  set(QUARN_FUZZ_FLAGS -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g)
endif()

# A library of freestanding code. MODEL is PIE (globals relative to the
# program counter) or GOT (globals through the global offset table).
function(quarn_freestanding_library name model)
  add_library(${name} STATIC ${ARGN})
  target_compile_options(${name} PRIVATE ${QUARN_WARNINGS} ${QUARN_FREESTANDING_FLAGS})
  if(model STREQUAL "GOT")
    target_compile_options(${name} PRIVATE ${QUARN_GOT_FLAGS})
  else()
    target_compile_options(${name} PRIVATE ${QUARN_PIE_FLAGS})
  endif()
  if(QUARN_CONFIG STREQUAL "host")
    # Instrumented for coverage too, so that fuzz targets linking the library
    # see their way through its branches; the sanitizer runtimes serve the
    # hooks in every other program.
    target_compile_options(${name} PRIVATE ${QUARN_SANITIZE_FLAGS} -fsanitize=fuzzer-no-link)
  endif()
endfunction()

# GoogleTest, built from Debian's source for the target's ABI.
macro(quarn_add_googletest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  include(GoogleTest)
endmacro()

# A unit test on the target's ABI, run under qemu-arm by CTest.
function(quarn_arm_test name)
  add_executable(${name} ${ARGN})
  target_compile_options(${name} PRIVATE ${QUARN_WARNINGS} -O1 -g)
  target_link_libraries(${name} PRIVATE GTest::gtest_main GTest::gmock -static)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
endfunction()

# A libFuzzer target (host build), also registered as a short bounded CTest run.
# libFuzzer adds what it finds to its first corpus folder, so that is always a
# folder of the build: seed folders (test data in the source tree) stay untouched.
set(QUARN_FUZZ_SECONDS 20 CACHE STRING "seconds each fuzz target runs under CTest")
function(quarn_fuzz_target name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS;CORPUS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE ${QUARN_WARNINGS} ${QUARN_FUZZ_FLAGS})
  target_link_options(${name} PRIVATE ${QUARN_FUZZ_FLAGS})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set(found ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
  file(MAKE_DIRECTORY ${found})
  add_test(NAME ${name}
           COMMAND ${name} -max_total_time=${QUARN_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048 ${found} ${F_CORPUS})
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 600)
endfunction()

# A bare-metal ARM program: linked by ld.lld with the given script, refused on
# any undefined symbol and on any relocation that would have to be applied at
# run time (tools/check_relocations.py reads the relocations that
# --emit-relocs keeps). UNCHECKED leaves the relocation check to a test of
# the check itself.
function(quarn_image_executable name)
  cmake_parse_arguments(I "UNCHECKED" "LINKER_SCRIPT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${I_SOURCES})
  set_target_properties(${name} PROPERTIES SUFFIX .elf LINK_DEPENDS ${I_LINKER_SCRIPT})
  target_compile_options(${name} PRIVATE ${QUARN_WARNINGS} ${QUARN_FREESTANDING_FLAGS} ${QUARN_PIE_FLAGS})
  target_link_options(${name} PRIVATE
    -nostdlib -fuse-ld=lld -static
    -Wl,-T,${I_LINKER_SCRIPT} -Wl,--emit-relocs -Wl,--no-undefined -Wl,--gc-sections -Wl,-z,norelro
    -Wl,--build-id=none -Wl,-Map,${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
  target_link_libraries(${name} PRIVATE ${I_LIBS})
  if(I_UNCHECKED)
    return()
  endif()
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND python3 ${QUARN_ROOT}/tools/check_relocations.py $<TARGET_FILE:${name}>
    VERBATIM)
endfunction()
