// The process-global state of the core.
#include "store/cfgstate.h"

CfgState g_Cfg = {nullptr, nullptr, {nullptr}, nullptr, {}, {}, 0, ZW_NO_LOCK, {}, {}, {}};
