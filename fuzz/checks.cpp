/*
 * Forwards to invariants::Check, so callers need only the declaration in checks.h.
 */
#include "checks.h"

#include "invariants.h"

std::string CheckRegion(const CfgMap &map, bool shared)
{
    return invariants::Check(map, shared);
}
