// Placement of the stub's variables.
//
// The image keeps them in its initialised data, right after the global offset
// table, zero-valued ones included. BSS belongs to the decompressor: it is
// cleared only once the stub has handed over, so nothing of the stub may count
// on it, and a variable the compiler put there by itself would miss its place
// in the layout. Nothing applies relocations on the UEFI road, so none of these
// variables may be initialised with an address.
#pragma once

#define STUB_DATA [[gnu::section(".data.stub")]]
