// Placement of the stub's variables.
//
// The image keeps them in its initialised data, right after the global offset
// table, zero-valued ones included, which the compiler would otherwise put in
// BSS. BSS is the decompressor's: the start-up clears it for its own use once
// the stub has handed over. Nothing applies relocations on the UEFI road, so
// none of these variables may be initialised with an address.
#pragma once

#define STUB_DATA [[gnu::section(".data.stub")]]
