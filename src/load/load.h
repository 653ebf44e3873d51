// The configuration load: the machine sections of the profile file into the
// working view, and the small readers and parsers the rest of the library shares.
#pragma once

#include <cstdint>

#include "store/cfgmap.h"
#include "store/keys.h"

// Fills the working view from the profile file.  Always 1.
int32_t LoadConfig();

// "Machine%02x" of the machine number into section (40 bytes), with its terminator.
void FormatMachineSection(uint16_t machineNo, char *section);

// Formats "Machine%02x" into section (40 bytes) and reads the machine's Controller and
// Device as zavGetConfigData does.  1 when the machine is defined.
int32_t ReadMachineSection(uint16_t machineNo, char *controller, char *device, char *section);

// Address = machineNo << 24, DevName = "M%02X".  Always 1.
int32_t SetAddrAndName(uint16_t machineNo, uint32_t *address, char *devName);

// Card number of an "ISA", "PCI" or "PCCD" text (0 when unusable); -1 for other texts.
int32_t ParseCardNo(const char *device);
// DeviceCode of a Device text.
int32_t ParseDeviceCode(const char *device);
// DeviceNo of a Device text; 0 for "MR" (the link registration gives it).
int32_t ParseDeviceNo(const char *device);

// Reads the change file of `controller` from `section` into file (260 bytes).  1 when
// the profile names one; 0, with an empty text, for none.
int32_t ReadChgFile(const char *section, const char *controller, char *file);
