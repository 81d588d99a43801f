#include "rng_seed.h"

#include "console.h"
#include "efi/guids.h"
#include "efi/rng_protocol.h"
#include "runtime.h"
#include "system_table.h"

namespace stub {
namespace {

constexpr CHAR16 random_seed_name[] = u"RandomSeed";

EFI_STATUS locate_rng(EFI_RNG_PROTOCOL** rng) {
  *rng = nullptr;
  return boot_services()->LocateProtocol(&EFI_RNG_PROTOCOL_GUID, nullptr, reinterpret_cast<void**>(rng));
}

void warn_retaining_previous_seed() {
  // No line feed: the console's next output continues this line.
  log_printf(MSG_WARNING "WARNING: Retaining bootloader-supplied seed only");
}

// Appends the variable's bytes at seed and deletes it. A read or a delete
// that fails leaves nothing behind at seed and adds nothing.
EFI_STATUS take_random_seed_variable(uint8_t* seed, UINTN probed_size, uint32_t* count) {
  EFI_RUNTIME_SERVICES* services = runtime_services();
  UINTN read_size = probed_size;
  EFI_STATUS status = services->GetVariable(random_seed_name, &RNG_SEED_GUID, nullptr, &read_size, seed);
  if (status == EFI_SUCCESS) status = services->SetVariable(random_seed_name, &RNG_SEED_GUID, 0, 0, nullptr);
  if (status == EFI_SUCCESS) {
    *count += static_cast<uint32_t>(read_size);
  } else {
    memset(seed, 0, read_size < probed_size ? read_size : probed_size);
  }
  return status;
}

}  // namespace

EFI_STATUS install_rng_seed_table() {
  EFI_BOOT_SERVICES* services = boot_services();
  EFI_RNG_PROTOCOL* rng;
  const EFI_STATUS located = locate_rng(&rng);
  const bool have_rng = located == EFI_SUCCESS;

  // The probe's status says nothing the size does not: 0 when there is no variable.
  UINTN variable_size = 0;
  runtime_services()->GetVariable(random_seed_name, &RNG_SEED_GUID, nullptr, &variable_size, nullptr);
  if (!have_rng && variable_size == 0) return located;

  auto* previous = static_cast<rng_seed_record*>(find_configuration_table(RNG_SEED_GUID));
  const uint32_t merged = previous && previous->seed_size <= rng_seed_merge_limit ? previous->seed_size : 0;
  const uint64_t wanted = sizeof(rng_seed_record) + static_cast<uint64_t>(variable_size) +
                          (have_rng ? rng_seed_protocol_bytes : 0) + merged;
  const UINTN request = wanted > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<UINTN>(wanted);

  void* block;
  EFI_STATUS status = services->AllocatePool(EfiACPIReclaimMemory, request, &block);
  if (status != EFI_SUCCESS) {
    log_printf(MSG_WARNING "WARNING: Failed to allocate memory for RNG seed.\n");
    if (previous) warn_retaining_previous_seed();
    return status;
  }
  auto* record = static_cast<rng_seed_record*>(block);
  uint8_t* seed = rng_seed_bytes(record);

  uint32_t count = 0;
  if (have_rng) {
    status = rng->GetRNG(rng, &EFI_RNG_ALGORITHM_RAW, rng_seed_protocol_bytes, seed);
    if (status == EFI_UNSUPPORTED) status = rng->GetRNG(rng, nullptr, rng_seed_protocol_bytes, seed);
    if (status == EFI_SUCCESS) count = rng_seed_protocol_bytes;
  }
  if (variable_size != 0) status = take_random_seed_variable(seed + count, variable_size, &count);

  // An earlier loader's seed alone makes no new record: that one stays.
  if (count != 0) {
    if (merged) memcpy(seed + count, rng_seed_bytes(previous), merged);
    count += merged;
    record->seed_size = count;
    status = services->InstallConfigurationTable(&RNG_SEED_GUID, record);
    if (status == EFI_SUCCESS) {
      // The merged seed lives on in the new record only. A record that was
      // not merged drops out of the table but is left in memory as it was.
      if (merged) {
        memset(rng_seed_bytes(previous), 0, merged);
        services->FreePool(previous);
      }
      return EFI_SUCCESS;
    }
  }

  memset(block, 0, request);
  services->FreePool(block);
  log_printf(MSG_WARNING "WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable\n");
  if (previous) warn_retaining_previous_seed();
  return status;
}

EFI_STATUS firmware_rng_read(uint32_t length, uint8_t* buffer) {
  EFI_RNG_PROTOCOL* rng;
  const EFI_STATUS status = locate_rng(&rng);
  if (status != EFI_SUCCESS) return status;
  return rng->GetRNG(rng, nullptr, length, buffer);
}

}  // namespace stub
