// Names and directories the attach derives from the library's own path.
#pragma once

#include <cstdint>

// The directory of a module path with its trailing separator into buf; `len` is what
// ZwGetModuleFileName answered for it (260 or more: the path was cut).  Result: its
// length, 0 when the path is empty, was cut, has no directory, or does not fit.
uint32_t CfgDirectoryOf(const char *path, uint32_t len, char *buf, uint32_t size);

// The region name of a library in the directory `dir` of `dirLen` bytes (the
// platform's name form, final separator included; see CfgRegionName).
uint32_t CfgRegionNameIn(const char *dir, uint32_t dirLen, char *name);

// The library's directory (ZwLibraryDirectory's, in the platform's ordinary text form)
// with its trailing separator into buf; result: its length, 0 when the module path is
// unknown, has no directory, or does not fit.
uint32_t CfgModuleDirectory(char *buf, uint32_t size);

// The region name into a zero-filled buffer of ZW_NAME_MAX bytes, in the platform's
// name form: the library's directory (ZwLibraryDirectory, separators as '/') followed
// by "MapFileCfg"
// when "zavcfg.ini" is beside the library (ZwBesideLibrary's rule), else
// "MapFileCfg" alone.  Result: its length.
uint32_t CfgRegionName(char *name);
