// System settings, display language and the profile file check.
#pragma once

#include <cstdint>

#include "store/cfgmap.h"

// Fills the settings from section "System".  Always 1.
int32_t LoadSystemSettings(SysInfo *sys);

// 1 when every machine of the working view is a TCP machine (also with none).
int32_t AllDevicesTcp();

// Hands the language of section "Locale" to the platform.  1 when none is configured
// or it was set, 0 for an unknown name.
int32_t ApplyDisplayLanguage();
