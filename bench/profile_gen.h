// Profiles of known size for the benchmarks: a small, a medium and a maximal one.
//
// The maximal profile defines all 255 machines, every connection kind among them
// (ISA, PCI and PC cards, serial ports, TCP hosts, controller links of every link
// type), all 255 TCP keys of "HOSTS" and a link entry for every link machine, the
// change files of all six controller types, and the "System" and "Locale" sections.
// The smaller ones are cut from the same pattern.  Lines end in CR LF, as profiles
// written on Windows do.
#pragma once

#include <string>

enum class ProfileSize { Small, Medium, Maximal };

// Number of machines (and TCP host keys) of each size: 8, 64, 255.
int ProfileMachines(ProfileSize size);

// Name of each size: "small", "medium", "maximal".
const char *ProfileSizeName(ProfileSize size);

// The text of a profile with `machines` machines (1..255) and as many TCP host keys.
// `logDir` is written as the API log directory; it should name a directory that
// exists, so that the load keeps it.
std::string MakeProfile(int machines, const std::string &logDir);

// Device text of machine m (1..255) in every profile made here.
std::string ProfileDevice(int m);

// Controller type of machine m in every profile made here.
const char *ProfileController(int m);
