// System settings: the flags, the connecting timeout and the API log type and
// directory, their loader, and the getters the platform calls back.
//
// The flag words and ConnectingTimeOut are read without a lock, one whole 32-bit
// word at a time; their writers hold CfgLock and store whole words.  The API log
// settings have a lock of their own (LogMutex): they are set during the load, before
// CfgLock exists, and read by the platform's callbacks at any time.  LogMutex is
// never held while the platform starts or stops the API log, so a callback made from
// inside those operations neither deadlocks nor sees a half-written directory.
#include <cstring>
#include <mutex>

#include "platform/zw.h"
#include "store/cfgstate.h"
#include "store/keys.h"
#include "store/region.h"
#include "store/text.h"
#include "system/settings.h"

namespace
{

constexpr int32_t CONNECTING_TIMEOUT_SCALE = 10;
constexpr uint32_t LOG_DIR_LEN = sizeof(SysInfo::LogDir);
constexpr uint32_t LOG_DIR_OUT = LOG_DIR_LEN + 1; // the callers' buffers hold 261 bytes

SysInfo &Sys()
{
    return *g_Cfg.WorkSet.Sys;
}

// Whole-word update of one flag; the callers serialise their updates.
void StoreFlag(SysInfo &sys, uint32_t flag, bool on)
{
    const uint32_t flags = CfgLoadWord(sys.Flags);
    CfgStoreWord(sys.Flags, on ? (flags | flag) : (flags & ~flag));
}

int32_t FlagOf(uint32_t flag)
{
    return (CfgLoadWord(Sys().Flags) & flag) != 0 ? 1 : 0;
}

} // namespace

int32_t AllDevicesTcp()
{
    const CfgPtrSet &ws = g_Cfg.WorkSet;
    const int32_t count = *ws.DevCount;
    for (int32_t i = 0; i < count && i < DEVTBL_MAX; ++i) {
        if (ws.DevTbl[i].DeviceCode != DEVCODE_TCP)
            return 0;
    }
    return 1;
}

int32_t LoadSystemSettings(SysInfo *sys)
{
    char yearFormat[SYSTEM_TEXT_LEN];
    CfgReadText(CfgKeyOf(CfgKeyId::YearFormat), yearFormat);
    StoreFlag(*sys, SYSF_YEAR1900, ZwStrCmp(yearFormat, "1900") == 0);

    // The three flags: a value outside 0..1 counts as the row's Else.
    StoreFlag(*sys, SYSF_PEEKWM, CfgReadValue(CfgKeyOf(CfgKeyId::EnablePeekWM)) == 1);

    // The machines are asked only when remote mode is configured.
    const bool remote = CfgReadValue(CfgKeyOf(CfgKeyId::EnableRemoteMode)) == 1;
    StoreFlag(*sys, SYSF_REMOTE, remote && AllDevicesTcp() == 1);

    const int32_t timeout = CfgReadValue(CfgKeyOf(CfgKeyId::ConnectingTimeOut));
    CfgStoreWord(sys->ConnectingTimeOut, timeout * CONNECTING_TIMEOUT_SCALE);

    StoreFlag(*sys, SYSF_PCDIRECT, CfgReadValue(CfgKeyOf(CfgKeyId::PdEnable)) != 0);

    // LogType is still 0 here, so a configured 1 starts the API log before the
    // directory is set.
    zavSetApiLogTypeInfo(CfgReadValue(CfgKeyOf(CfgKeyId::LogType)));

    // An unusable directory falls back to the library's, as a missing one does; so does
    // a value longer than 259 characters, which is read one byte further to tell (a cut
    // text would name another directory).
    const CfgKey &dirKey = CfgKeyOf(CfgKeyId::LogDir);
    char logDir[LOG_DIR_LEN + 1] = {};
    ZwProfileGetString(CfgSectionName(dirKey.Section), dirKey.Name, dirKey.Text, logDir,
                       static_cast<int32_t>(sizeof logDir), PROFILE_FILE);
    // The setter prepares and checks the directory itself, and refuses an unusable one
    // without changing anything.
    if (ZwStrLen(logDir) >= LOG_DIR_LEN)
        ZwZeroFill(logDir, sizeof logDir);
    if (logDir[0] == '\0' || zavSetApiLogDirInfo(logDir) == 0) {
        CfgModuleDirectory(logDir, sizeof logDir);
        zavSetApiLogDirInfo(logDir);
    }
    return 1;
}

extern "C" {

ZAVCFG_API int32_t ZAVCFG_CALL zavIsYearFormat1900(void)
{
    return CfgReady() ? FlagOf(SYSF_YEAR1900) : 0;
}

// Also the platform's first callback: it may come during the load, or before any view
// exists (then peeking is off).
ZAVCFG_API int32_t ZAVCFG_CALL zavIsEnabelPeekWM(void)
{
    return CfgHasView() ? FlagOf(SYSF_PEEKWM) : 0;
}

ZAVCFG_API int32_t ZAVCFG_CALL zavSetRemoteMode(int32_t enable)
{
    if (!CfgReady())
        return 0;
    CfgLockGuard lock;
    // A refused enable is not reported: zavIsEnableRemoteMode tells.
    StoreFlag(Sys(), SYSF_REMOTE, enable != 0 && AllDevicesTcp() == 1);
    return 1;
}

ZAVCFG_API int32_t ZAVCFG_CALL zavIsEnableRemoteMode(void)
{
    return CfgReady() ? FlagOf(SYSF_REMOTE) : 0;
}

ZAVCFG_API int32_t ZAVCFG_CALL zavSetConnectingTimeOut(int32_t timeout)
{
    if (!CfgReady())
        return 0;
    // 0 stands for the default; anything else must be in the range the load keeps.
    const CfgKey &key = CfgKeyOf(CfgKeyId::ConnectingTimeOut);
    if (timeout != 0 && !CfgInRange(key, timeout))
        return 0;
    CfgLockGuard lock;
    const int32_t value = timeout == 0 ? key.Default : timeout;
    CfgStoreWord(Sys().ConnectingTimeOut, value * CONNECTING_TIMEOUT_SCALE);
    return 1;
}

ZAVCFG_API int32_t ZAVCFG_CALL zavGetConnectingTimeOut(void)
{
    return CfgReady() ? CfgLoadWord(Sys().ConnectingTimeOut) : 0;
}

ZAVCFG_API int32_t ZAVCFG_CALL zavSetPCDirectMode(int32_t mode)
{
    if (!CfgReady())
        return 0;
    CfgLockGuard lock;
    StoreFlag(Sys(), SYSF_PCDIRECT, mode != 0);
    return 1;
}

ZAVCFG_API int32_t ZAVCFG_CALL zavGetPCDirectMode(void)
{
    return CfgReady() ? FlagOf(SYSF_PCDIRECT) : 0;
}

// Runs during the load too, before CfgLock exists.
ZAVCFG_API int32_t ZAVCFG_CALL zavSetApiLogTypeInfo(int32_t type)
{
    if (!CfgHasView() || type < -1 || type > 1)
        return 0;
    bool stop = false;
    bool start = false;
    {
        std::lock_guard<CfgSpinLock> guard(g_Cfg.LogMutex);
        int32_t &logType = Sys().LogType;
        const int32_t old = CfgLoadWord(logType);
        if (old != type) {
            stop = old == 1;
            start = type == 1;
        }
        CfgStoreWord(logType, type);
    }
    // The new type is stored first, so a callback from inside these already sees it.
    if (stop)
        ZwApiLogStop();
    else if (start)
        ZwApiLogStart();
    return 1;
}

// Also the platform's second callback; 0 before any view exists.
ZAVCFG_API int32_t ZAVCFG_CALL zavGetApiLogTypeInfo(void)
{
    return CfgHasView() ? CfgLoadWord(Sys().LogType) : 0;
}

// Runs during the load too, before CfgLock exists.
ZAVCFG_API int32_t ZAVCFG_CALL zavSetApiLogDirInfo(const char *directory)
{
    if (directory == nullptr || !CfgHasView())
        return 0;
    // A text longer than 259 characters is refused: cut, it would name another
    // directory.  The caller's text is read up to its terminator or 260 bytes.
    size_t given = 0;
    while (given < LOG_DIR_LEN && directory[given] != '\0')
        ++given;
    if (given >= LOG_DIR_LEN)
        return 0;
    char dir[LOG_DIR_LEN];
    ZwZeroFill(dir, sizeof dir);
    std::memcpy(dir, directory, given);
    ZwPreparePath(0, dir);
    if (dir[0] != '\0' && ZwIsDirectory(dir) == 0)
        return 0;
    // An empty directory stands for the library's own; it is taken as it is.
    if (dir[0] == '\0')
        CfgModuleDirectory(dir, sizeof dir);
    // The directory is kept in lower case where paths ignore case; elsewhere folding
    // it would name another directory, so it is kept as given.
    const bool caseless = ZwPathsIgnoreCase() != 0;
    if (caseless)
        ZwLowerPath(dir);

    bool changed = false;
    {
        std::lock_guard<CfgSpinLock> guard(g_Cfg.LogMutex);
        char *stored = Sys().LogDir;
        char old[LOG_DIR_LEN];
        FieldCopyOut(old, sizeof old, stored, LOG_DIR_LEN);
        if (caseless)
            ZwLowerPath(old);
        changed = ZwStrCmp(dir, old) != 0;
        FieldSet(stored, LOG_DIR_LEN, dir);
    }
    // The API log moves only when the directory really changed (case ignored where paths
    // ignore it); the
    // same directory again needs no restart.  The restart does not depend on LogType.
    if (changed) {
        ZwApiLogStop();
        ZwApiLogStart();
    }
    return 1;
}

// Also the platform's third callback: the stored directory, or the library's own when
// none is stored; an empty text before any view exists.  `directory` holds 261 bytes.
ZAVCFG_API int32_t ZAVCFG_CALL zavGetApiLogDirInfo(char *directory)
{
    if (directory == nullptr)
        return 0;
    directory[0] = '\0';
    if (!CfgHasView())
        return 1;
    {
        std::lock_guard<CfgSpinLock> guard(g_Cfg.LogMutex);
        FieldCopyOut(directory, LOG_DIR_OUT, Sys().LogDir, LOG_DIR_LEN);
    }
    if (directory[0] == '\0') {
        char libDir[LOG_DIR_OUT];
        CfgModuleDirectory(libDir, sizeof libDir);
        FieldCopyOut(directory, LOG_DIR_OUT, libDir, sizeof libDir);
    }
    return 1;
}

} // extern "C"
