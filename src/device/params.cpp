// Per-device parameters: cache and timeout values, the controller type with its change
// files, and the PC-direct data of a machine, by DevId.  Changes go to this process's
// snapshot only.
#include <cstring>

#include "load/load.h"
#include "platform/zw.h"
#include "store/cfgstate.h"
#include "store/keys.h"
#include "store/text.h"

namespace
{

constexpr int32_t CHGFILE_BACKGROUND = 3;
constexpr size_t BACKGROUND_BLOCK = 40;

DevEntry &Dev(int32_t devId)
{
    return g_Cfg.WorkSet.DevTbl[devId];
}

bool IsTcp(const DevEntry &dev)
{
    return dev.DeviceCode == DEVCODE_TCP;
}

// A setter's value of a key: in the row's range, or 0 where 0 stands for the key's
// default; the value to store, or false.
bool SetterValue(CfgKeyId id, int32_t value, bool zeroIsDefault, int32_t &out)
{
    const CfgKey &key = CfgKeyOf(id);
    if (zeroIsDefault && value == 0) {
        out = key.Default;
        return true;
    }
    if (!CfgInRange(key, value))
        return false;
    out = value;
    return true;
}

// The default preference with its terminator; the bytes behind it are left alone.
void SetPreferenceDefault(PcDirectData &data)
{
    const char *text = CfgKeyOf(CfgKeyId::PdPreference).Text;
    std::memcpy(data.Preference, text, std::strlen(text) + 1);
}

void SetPcDirectDefaults(PcDirectData &data)
{
    SetPreferenceDefault(data);
    data.TimeOut = CfgKeyOf(CfgKeyId::PdTimeOut).Default;
    data.SubCheck = static_cast<int16_t>(CfgKeyOf(CfgKeyId::PdSubCheck).Default);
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
    int32_t value = 0;
    if (!CfgValidDevId(devId) || !SetterValue(CfgKeyId::CacheCount, count, true, value))
        return 0;
    // The cancel unit is left as it is, even when it is now above the count.
    Dev(devId).CacheCount = value;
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
    int32_t mapped = 0;
    if (!CfgValidDevId(devId) || !SetterValue(CfgKeyId::CacheCancelUnit, unit, true, mapped))
        return 0;
    DevEntry &dev = Dev(devId);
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
    if (!SetterValue(CfgKeyId::ExclusiveTimeOut, value, false, value))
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
    if (!SetterValue(CfgKeyId::CommConfirmTimeOut, value, false, value))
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
    const bool known = CfgKnownControllerType(type);
    // The change files of the new type, read from the profile file as it is now, all
    // four from one state of it (one hold).  They depend on the type alone, so they are
    // read before CfgLock is taken: the lock then covers the DevId check and the stores,
    // and threads never wait under it for each other's look at the file or reads.  Each
    // entry is made zero-padded behind its text (FieldSet), whatever the reader left
    // behind the terminator it wrote.
    char controller[sizeof(DevEntry::Controller)];
    FieldSet(controller, type);
    char files[CHGFILE_KINDS][CHGFILE_LEN];
    if (known) {
        ZwProfileHoldGuard hold;
        for (int32_t k = 0; k < CHGFILE_KINDS; ++k) {
            char file[CHGFILE_LEN];
            ReadChgFile(CHGFILE_SECTIONS[k], controller, file);
            FieldSet(files[k], file);
        }
    }
    CfgLockGuard lock;
    if (!CfgValidDevId(devId) || !known)
        return 0;
    // The fields as FieldSet makes them; only those that differ are stored, so that
    // threads setting what the entry holds already leave its lines unwritten.
    DevEntry &dev = Dev(devId);
    if (std::memcmp(dev.Controller, controller, sizeof controller) != 0)
        std::memcpy(dev.Controller, controller, sizeof controller);
    for (int32_t k = 0; k < CHGFILE_KINDS; ++k) {
        if (std::memcmp(dev.ChgFile[k], files[k], sizeof files[k]) != 0)
            std::memcpy(dev.ChgFile[k], files[k], sizeof files[k]);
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
    // The three values from one state of the file (one hold), looked at before CfgLock
    // is taken.  The lock covers the DevId check and the copy of the machine's section
    // name; the values are then read from the hold's state of the file, which nothing
    // done under the lock can change.  A machine of the loaded table needs no lock: its
    // record in the snapshot keeps the section name it was loaded with, which nothing
    // writes again (registrations write new machines above the loaded ones, and a
    // machine registered again keeps its section).
    ZwProfileHoldGuard hold;
    ZwProfileLook(PROFILE_FILE);
    char section[sizeof(DevEntry::Section)];
    if (devId >= 0 && devId < g_Cfg.LoadedCount) {
        FieldCopyOut(section, sizeof section, g_Cfg.WorkSet.DevTbl[devId].Section,
                     sizeof(DevEntry::Section));
    } else {
        CfgLockGuard lock;
        // Reserved is neither read nor written on any path.
        if (!CfgValidDevId(devId)) {
            SetPcDirectDefaults(*data);
            return 0;
        }
        FieldCopyOut(section, sizeof section, Dev(devId).Section, sizeof(DevEntry::Section));
    }

    // The three keys from one look-up of the section.  "NONE" stands for the default
    // preference.
    ZwProfileKeyRead reads[] = {CfgKeyRead(CfgKeyId::PdPreference), CfgKeyRead(CfgKeyId::PdTimeOut),
                                CfgKeyRead(CfgKeyId::PdSubCheck)};
    reads[0].Text = PROFILE_NONE;
    reads[0].Buf = data->Preference;
    reads[0].Size = sizeof data->Preference;
    ZwProfileGetKeys(section, reads, 3, PROFILE_FILE);
    if (ZwStrCmp(data->Preference, PROFILE_NONE) == 0)
        SetPreferenceDefault(*data);

    data->TimeOut = CfgCorrect(CfgKeyOf(CfgKeyId::PdTimeOut), reads[1].Result);

    // Only the low 16 bits count; anything but 0 and 1 there becomes 0.
    const CfgKey &sub = CfgKeyOf(CfgKeyId::PdSubCheck);
    const uint32_t subCheck = static_cast<uint32_t>(reads[2].Result) & 0xFFFFu;
    data->SubCheck = static_cast<int16_t>(CfgInRange(sub, static_cast<int32_t>(subCheck))
                                              ? subCheck
                                              : static_cast<uint32_t>(sub.Else));
    return 1;
}

} // extern "C"
