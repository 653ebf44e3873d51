// Per-device parameters: cache and timeout values, the controller type with its change
// files, and the PC-direct data of a machine, by DevId.  Changes go to this process's
// snapshot only.
#include <cstring>

#include "load/load.h"
#include "platform/zw.h"
#include "store/cfgstate.h"
#include "store/text.h"

namespace
{

constexpr int32_t DEFAULT_CACHE_COUNT = 256;
constexpr int32_t DEFAULT_CACHE_CANCEL_UNIT = 20;
constexpr int32_t EXCLUSIVE_TIMEOUT_MAX = 5000;
constexpr int32_t COMM_CONFIRM_TIMEOUT_MIN = 5;
constexpr int32_t COMM_CONFIRM_TIMEOUT_MAX = 250;
constexpr int32_t CHGFILE_BACKGROUND = 3;
constexpr size_t BACKGROUND_BLOCK = 40;

constexpr int32_t PD_TIMEOUT_DEFAULT = 30;
constexpr int32_t PD_TIMEOUT_MAX = 300;
inline constexpr const char PD_PREFERENCE_DEFAULT[] = "MEMORY";

// Controller types zavSetDefaultController accepts, in the order they are tried.
inline constexpr const char *const CONTROLLER_TYPES[] = {"QTRA", "QTRB", "V2C",
                                                         "WQ",   "V3WQ", "V4WQ"};

DevEntry &Dev(int32_t devId)
{
    return g_Cfg.WorkSet.DevTbl[devId];
}

bool IsTcp(const DevEntry &dev)
{
    return dev.DeviceCode == DEVCODE_TCP;
}

bool KnownControllerType(const char *type)
{
    for (const char *known : CONTROLLER_TYPES) {
        if (ZwStrCmp(type, known) == 0)
            return true;
    }
    return false;
}

void SetPcDirectDefaults(PcDirectData &data)
{
    std::memcpy(data.Preference, PD_PREFERENCE_DEFAULT, sizeof PD_PREFERENCE_DEFAULT);
    data.TimeOut = PD_TIMEOUT_DEFAULT;
    data.SubCheck = 0;
}

} // namespace

extern "C" {

ZAVCFG_API int32_t ZAVCFG_CALL zavGetDefaultCacheEnable(int32_t devId)
{
    if (!CfgReady())
        return 0;
    CfgLockGuard lock;
    return CfgValidDevId(devId) ? Dev(devId).CacheEnable : 0;
}

ZAVCFG_API int32_t ZAVCFG_CALL zavSetDefaultCacheCount(int32_t devId, int32_t count)
{
    if (!CfgReady())
        return 0;
    CfgLockGuard lock;
    if (!CfgValidDevId(devId) || count < 0)
        return 0;
    // The cancel unit is left as it is, even when it is now above the count.
    Dev(devId).CacheCount = count == 0 ? DEFAULT_CACHE_COUNT : count;
    return 1;
}

ZAVCFG_API int32_t ZAVCFG_CALL zavGetDefaultCacheCount(int32_t devId)
{
    if (!CfgReady())
        return 0;
    CfgLockGuard lock;
    return CfgValidDevId(devId) ? Dev(devId).CacheCount : 0;
}

ZAVCFG_API int32_t ZAVCFG_CALL zavSetDefaultCacheCancelUnit(int32_t devId, int32_t unit)
{
    if (!CfgReady())
        return 0;
    CfgLockGuard lock;
    if (!CfgValidDevId(devId) || unit < 0)
        return 0;
    DevEntry &dev = Dev(devId);
    const int32_t mapped = unit == 0 ? DEFAULT_CACHE_CANCEL_UNIT : unit;
    // The count is compared as the load compares it, as an unsigned number: a
    // negative count read from the profile counts as greater than any unit.
    if (static_cast<uint32_t>(mapped) > static_cast<uint32_t>(dev.CacheCount))
        return 0;
    dev.CacheCancelUnit = mapped;
    return 1;
}

ZAVCFG_API int32_t ZAVCFG_CALL zavGetDefaultCacheCancelUnit(int32_t devId)
{
    if (!CfgReady())
        return 0;
    CfgLockGuard lock;
    return CfgValidDevId(devId) ? Dev(devId).CacheCancelUnit : 0;
}

ZAVCFG_API int32_t ZAVCFG_CALL zavSetExclusiveTimeOut(int32_t devId, int32_t value)
{
    if (!CfgReady())
        return 0;
    CfgLockGuard lock;
    if (!CfgValidDevId(devId) || !IsTcp(Dev(devId)))
        return 0;
    if (value < 0 || value > EXCLUSIVE_TIMEOUT_MAX)
        return 0;
    Dev(devId).ExclusiveTimeOut = value;
    return 1;
}

ZAVCFG_API int32_t ZAVCFG_CALL zavGetExclusiveTimeOut(int32_t devId)
{
    if (!CfgReady())
        return ZAV_NO_TIMEOUT;
    CfgLockGuard lock;
    if (!CfgValidDevId(devId) || !IsTcp(Dev(devId)))
        return ZAV_NO_TIMEOUT;
    return Dev(devId).ExclusiveTimeOut;
}

ZAVCFG_API int32_t ZAVCFG_CALL zavSetCommConfirmTimeOut(int32_t devId, int32_t value)
{
    if (!CfgReady())
        return 0;
    CfgLockGuard lock;
    if (!CfgValidDevId(devId) || !IsTcp(Dev(devId)))
        return 0;
    if (value < COMM_CONFIRM_TIMEOUT_MIN || value > COMM_CONFIRM_TIMEOUT_MAX)
        return 0;
    Dev(devId).CommConfirmTimeOut = value;
    return 1;
}

ZAVCFG_API int32_t ZAVCFG_CALL zavGetCommConfirmTimeOut(int32_t devId)
{
    if (!CfgReady())
        return ZAV_NO_TIMEOUT;
    CfgLockGuard lock;
    if (!CfgValidDevId(devId) || !IsTcp(Dev(devId)))
        return ZAV_NO_TIMEOUT;
    return Dev(devId).CommConfirmTimeOut;
}

ZAVCFG_API int32_t ZAVCFG_CALL zavGetChgFileName(int32_t devId, uint16_t kind, char *file)
{
    if (file == nullptr || !CfgReady())
        return 0;
    CfgLockGuard lock;
    if (!CfgValidDevId(devId) || kind >= CHGFILE_KINDS)
        return 0;
    const char *entry = Dev(devId).ChgFile[kind];
    FieldCopyOut(file, CHGFILE_LEN, entry, CHGFILE_LEN);
    return 1;
}

ZAVCFG_API int32_t ZAVCFG_CALL zavGetBackgroundFileName(int32_t devId, char *file)
{
    if (file == nullptr)
        return 0;
    // The whole entry first, so that nothing is cut on the way; only the final 40-byte
    // block reaches the caller.
    char name[CHGFILE_LEN] = {};
    if (zavGetChgFileName(devId, CHGFILE_BACKGROUND, name) != 1 || name[0] == '\0')
        return 0;
    // A name of 40 characters or more does not fit the caller's block.  Cut to 39
    // characters it would name another file, so it is refused like a missing one.
    if (FieldLen(name, sizeof name) >= BACKGROUND_BLOCK)
        return 0;
    std::memcpy(file, name, BACKGROUND_BLOCK);
    return 1;
}

ZAVCFG_API int32_t ZAVCFG_CALL zavSetDefaultController(int32_t devId, const char *type)
{
    if (type == nullptr || !CfgReady())
        return 0;
    CfgLockGuard lock;
    if (!CfgValidDevId(devId) || !KnownControllerType(type))
        return 0;
    DevEntry &dev = Dev(devId);
    FieldSet(dev.Controller, type);
    // The change files of the new type, read from the profile file as it is now.  Each
    // goes through a zeroed buffer so that the entry stays zero-padded behind its text
    // (the reader leaves the rest of "NOCHANGE" behind the terminator it cuts).
    ZwProfileHoldGuard hold; // the four from one state of the file
    for (int32_t k = 0; k < CHGFILE_KINDS; ++k) {
        char file[CHGFILE_LEN] = {};
        ReadChgFile(CHGFILE_SECTIONS[k], dev.Controller, file);
        FieldSet(dev.ChgFile[k], file);
    }
    return 1;
}

ZAVCFG_API int32_t ZAVCFG_CALL zavGetDefaultController(int32_t devId, char *controller)
{
    if (controller == nullptr || !CfgReady())
        return 0;
    // Under CfgLock, so that a zavSetDefaultController running at the same time is
    // never seen half done.
    CfgLockGuard lock;
    if (!CfgValidDevId(devId))
        return 0;
    const DevEntry &dev = Dev(devId);
    FieldCopyOut(controller, sizeof dev.Controller, dev.Controller, sizeof dev.Controller);
    return 1;
}

ZAVCFG_API int32_t ZAVCFG_CALL zavGetCardNumByPCData(int32_t devId, PcDirectData *data)
{
    if (data == nullptr || !CfgReady())
        return 0;
    CfgLockGuard lock;
    // Reserved is neither read nor written on any path.
    if (!CfgValidDevId(devId)) {
        SetPcDirectDefaults(*data);
        return 0;
    }
    char section[sizeof(DevEntry::Section)];
    FieldCopyOut(section, sizeof section, Dev(devId).Section, sizeof(DevEntry::Section));

    ZwProfileHoldGuard hold; // the three values from one state of the file
    ZwProfileGetString(section, "PD_Preference", PROFILE_NONE, data->Preference,
                       sizeof data->Preference, PROFILE_FILE);
    if (ZwStrCmp(data->Preference, PROFILE_NONE) == 0)
        std::memcpy(data->Preference, PD_PREFERENCE_DEFAULT, sizeof PD_PREFERENCE_DEFAULT);

    const int32_t timeOut =
        ZwProfileGetInt(section, "PD_Time_out", PD_TIMEOUT_DEFAULT, PROFILE_FILE);
    data->TimeOut = timeOut <= 0               ? PD_TIMEOUT_DEFAULT
                    : timeOut > PD_TIMEOUT_MAX ? PD_TIMEOUT_MAX
                                               : timeOut;

    // Only the low 16 bits count; anything but 0 and 1 there becomes 0.
    const uint32_t subCheck =
        static_cast<uint32_t>(ZwProfileGetInt(section, "PD_SubCheck", 0, PROFILE_FILE)) & 0xFFFFu;
    data->SubCheck = static_cast<int16_t>(subCheck <= 1u ? subCheck : 0u);
    return 1;
}

} // extern "C"
