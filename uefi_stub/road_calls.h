// The routines of the other parts of the stub that the main road calls.
#pragma once

#include "cpu_state.h"
#include "display_info.h"
#include "file_loader.h"
#include "graphics_selection.h"
#include "initrd.h"
#include "kernel_region.h"
#include "pci_bus_mastering.h"
#include "rng_seed.h"
#include "secure_boot.h"
#include "tpm_event_log.h"
