// System settings: their loader and the question remote mode asks of the machines.
#pragma once

#include <cstdint>

#include "store/cfgmap.h"

// Fills the settings from section "System".  Always 1.
int32_t LoadSystemSettings(SysInfo *sys);

// 1 when every machine of the working view is a TCP machine (also with none).
int32_t AllDevicesTcp();
