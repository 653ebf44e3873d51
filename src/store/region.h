// Names and directories the attach derives from the library's own path.
#pragma once

#include <cstdint>

// The directory of a module path with its trailing separator into buf; `len` is what
// ZwGetModuleFileName answered for it (260 or more: the path was cut).  Result: its
// length, 0 when the path is empty, was cut, has no directory, or does not fit.
uint32_t CfgDirectoryOf(const char *path, uint32_t len, char *buf, uint32_t size);

// The region name of a library whose module path is `modulePath` (see CfgRegionName).
uint32_t CfgRegionNameOf(const char *modulePath, uint32_t len, char *name);

// The library's directory with its trailing separator into buf; result: its length,
// 0 when the module path is unknown, has no directory, or does not fit.
uint32_t CfgModuleDirectory(char *buf, uint32_t size);

// The region name into a zero-filled buffer of ZW_PATH_MAX bytes: the library's
// directory (separators as '/') followed by "MapFileCfg" when "zavcfg.ini" lies beside
// the library, else "MapFileCfg" alone.  Result: its length.
uint32_t CfgRegionName(char *name);
