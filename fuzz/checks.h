// The invariant check of a region, compiled without coverage instrumentation: it
// walks the whole region after every call and is no part of what is fuzzed.
#pragma once

#include <string>

#include "store/cfgmap.h"

std::string CheckRegion(const CfgMap &map, bool shared);
