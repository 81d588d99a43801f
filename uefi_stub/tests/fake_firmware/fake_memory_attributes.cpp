/*
 * Keeps one attribute word per mapped page and lets the protocol read, set and clear the access
 * bits in it. Tests fill the page map with map_pages and look at the result with attributes_at,
 * while protocol calls arrive at static functions that recover the object from the protocol
 * pointer. Each call goes through the firmware's begin_call before its arguments are checked, so
 * refused calls pass through there too.
 */
#include "fake_memory_attributes.h"

#include <cstddef>

#include "efi/guids.h"
#include "efi/memory_types.h"

namespace fake {
namespace {

constexpr EFI_STATUS EFI_NO_MAPPING = 0x80000017;
constexpr uint64_t EFI_MEMORY_RP = 0x2000;
// The only attributes the protocol takes or reports.
constexpr uint64_t access_attributes = EFI_MEMORY_RP | EFI_MEMORY_XP | EFI_MEMORY_RO;

// The mask keeps the offset within the page: 0x1800 leaves 0x800 and is refused, 0x2000 leaves 0.
bool page_aligned(uint64_t value) { return (value & (EFI_PAGE_SIZE - 1)) == 0; }

}  // namespace

struct memory_attributes::entry_points {
  static memory_attributes& of(EFI_MEMORY_ATTRIBUTE_PROTOCOL* protocol) {
    return *reinterpret_cast<installed_protocol*>(protocol)->self;
  }

  // Whether every page of the range is mapped.
  static bool mapped(const memory_attributes& m, uint64_t base, uint64_t length) {
    // Base 0x1000 with length 0x2000 looks up 0x1000 and 0x2000. The loop steps by whole pages and
    // so relies on the alignment checks made by its callers.
    for (uint64_t page = base; page < base + length; page += EFI_PAGE_SIZE)
      if (!m.pages_.count(page)) return false;
    return true;
  }

  static EFI_STATUS GetMemoryAttributes(EFI_MEMORY_ATTRIBUTE_PROTOCOL* self, EFI_PHYSICAL_ADDRESS base, uint64_t length,
                                        uint64_t* attributes) {
    memory_attributes& m = of(self);
    EFI_STATUS status;
    if (m.owner_->begin_call({service::GetMemoryAttributes, {base, length}}, &status)) return status;
    if (!attributes || length == 0 || !page_aligned(base) || !page_aligned(length)) return EFI_INVALID_PARAMETER;
    if (!mapped(m, base, length)) return EFI_NO_MAPPING;
    // One word for the whole range: the pages must agree.
    const uint64_t first = m.pages_.at(base);
    // Whole words are compared, before the mask is applied, so pages that differ only in a bit
    // outside access_attributes also disagree.
    for (uint64_t page = base; page < base + length; page += EFI_PAGE_SIZE)
      if (m.pages_.at(page) != first) return EFI_NO_MAPPING;
    *attributes = first & access_attributes;
    return EFI_SUCCESS;
  }

  // Shared body of Set and Clear; which selects the operation and is also the service passed to
  // begin_call.
  static EFI_STATUS change(service which, EFI_MEMORY_ATTRIBUTE_PROTOCOL* self, EFI_PHYSICAL_ADDRESS base,
                           uint64_t length, uint64_t attributes) {
    memory_attributes& m = of(self);
    EFI_STATUS status;
    if (m.owner_->begin_call({which, {base, length, attributes}}, &status)) return status;
    if (length == 0 || !page_aligned(base) || !page_aligned(length) || attributes == 0 ||
        (attributes & ~access_attributes))
      return EFI_INVALID_PARAMETER;
    // The whole range is checked before the first page changes, so a refused call leaves every
    // word as it was.
    if (!mapped(m, base, length)) return EFI_NO_MAPPING;
    for (uint64_t page = base; page < base + length; page += EFI_PAGE_SIZE) {
      // Bits that are not named stay: setting RO on a page with XP gives both, and clearing XP
      // then leaves RO.
      if (which == service::SetMemoryAttributes)
        m.pages_[page] |= attributes;
      else
        m.pages_[page] &= ~attributes;
    }
    return EFI_SUCCESS;
  }

  static EFI_STATUS SetMemoryAttributes(EFI_MEMORY_ATTRIBUTE_PROTOCOL* self, EFI_PHYSICAL_ADDRESS base, uint64_t length,
                                        uint64_t attributes) {
    return change(service::SetMemoryAttributes, self, base, length, attributes);
  }

  static EFI_STATUS ClearMemoryAttributes(EFI_MEMORY_ATTRIBUTE_PROTOCOL* self, EFI_PHYSICAL_ADDRESS base,
                                          uint64_t length, uint64_t attributes) {
    return change(service::ClearMemoryAttributes, self, base, length, attributes);
  }
};

memory_attributes::memory_attributes(firmware& owner) : owner_(&owner) {
  // of() casts the protocol pointer to the enclosing installed_protocol, which holds only while
  // the protocol is its first member.
  static_assert(offsetof(installed_protocol, protocol) == 0);
  installed_.protocol.GetMemoryAttributes = entry_points::GetMemoryAttributes;
  installed_.protocol.SetMemoryAttributes = entry_points::SetMemoryAttributes;
  installed_.protocol.ClearMemoryAttributes = entry_points::ClearMemoryAttributes;
  owner.add_protocol(owner.add_handle(), EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID, &installed_.protocol);
}

// A page mapped before gets its word replaced, not merged. start should be page aligned, since
// lookups use page addresses as keys.
void memory_attributes::map_pages(uint64_t start, uint64_t pages, uint64_t attributes) {
  for (uint64_t i = 0; i < pages; ++i) pages_[start + (i << EFI_PAGE_SHIFT)] = attributes;
}

// Rounds down to the page, so 0x1234 reads the word of 0x1000. A result of 0 can also mean a
// mapped page whose word is 0.
uint64_t memory_attributes::attributes_at(uint64_t address) const {
  const auto page = pages_.find(address & ~static_cast<uint64_t>(EFI_PAGE_SIZE - 1));
  return page == pages_.end() ? 0 : page->second;
}

}  // namespace fake
