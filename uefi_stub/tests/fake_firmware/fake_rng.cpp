// The random-number protocol: bytes that count up, so that tests can tell
// where each one went.
#include "efi/guids.h"
#include "fake_firmware.h"

namespace fake {

struct firmware::rng_entry_points {
  static EFI_STATUS GetRNG(EFI_RNG_PROTOCOL* self, const EFI_RNG_ALGORITHM* algorithm, UINTN length,
                           uint8_t* value) {
    return current_firmware().get_rng(self, algorithm, length, value);
  }
};

rng_source& firmware::add_rng() {
  rng_sources_.push_back(std::make_unique<rng_source>());
  rng_source& source = *rng_sources_.back();
  source.protocol.GetRNG = rng_entry_points::GetRNG;
  source.handle = add_handle();
  add_protocol(source.handle, EFI_RNG_PROTOCOL_GUID, &source.protocol);
  return source;
}

// Arguments: whether an algorithm was given, and the length; the GUID is the
// algorithm's, or all zero for the default one.
EFI_STATUS firmware::get_rng(EFI_RNG_PROTOCOL* protocol, const EFI_GUID* algorithm, UINTN length, uint8_t* value) {
  EFI_STATUS status;
  if (begin({service::GetRNG, {algorithm != nullptr, length}, algorithm ? *algorithm : EFI_GUID{}}, &status))
    return status;
  rng_source* source = nullptr;
  for (const auto& s : rng_sources_)
    if (&s->protocol == protocol) source = s.get();
  if (!source) {
    problem("GetRNG through no random-number protocol of the firmware");
    return EFI_INVALID_PARAMETER;
  }
  if (!value || length == 0) return EFI_INVALID_PARAMETER;
  const bool supported = algorithm ? *algorithm == EFI_RNG_ALGORITHM_RAW && source->raw_supported
                                   : source->default_supported;
  if (!supported) return EFI_UNSUPPORTED;
  for (UINTN i = 0; i < length; ++i) value[i] = source->next_byte++;
  return EFI_SUCCESS;
}

}  // namespace fake
