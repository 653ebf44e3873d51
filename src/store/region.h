// Names and directories the attach derives from the library's own path.
#pragma once

#include <cstdint>

// The region name of a library in the directory `dir` of `dirLen` bytes (the
// platform's name form, final separator included; see CfgRegionName).
uint32_t CfgRegionNameIn(const char *dir, uint32_t dirLen, char *name);

// The library's directory as the API log directory: ZwLibraryDirectory's (the limit of
// "beside the library" on the directory alone), in the platform's ordinary text form
// (ZwPathFromName), with its trailing separator, into buf.  Result: its length; 0, with
// buf empty, when it is unknown, cannot be said in that form, does not fit, or leaves
// no room for the log file (ZwLogDirectoryFits).
uint32_t CfgModuleDirectory(char *buf, uint32_t size);

// The region name into a zero-filled buffer of ZW_NAME_MAX bytes, in the platform's
// name form: the library's directory (ZwLibraryDirectory, separators as '/') followed
// by "MapFileCfg"
// when "zavcfg.ini" is beside the library (ZwBesideLibrary's rule), else
// "MapFileCfg" alone.  Result: its length.
uint32_t CfgRegionName(char *name);
