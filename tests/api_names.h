// The names the library exports: its whole interface, nothing else.
#pragma once

// The 49 exported functions in the order of zavcfg.h, for tables built with X(name).
#define ZAV_API_FUNCTIONS(X)                                                                       \
    X(zavGetConfigData)                                                                            \
    X(zavGetDevTbl)                                                                                \
    X(zavSearchDevIdByName)                                                                        \
    X(zavSearchDevIdByAddr)                                                                        \
    X(zavGetDeviceCode)                                                                            \
    X(zavGetControllerByAddr)                                                                      \
    X(zavGetControllerByName)                                                                      \
    X(zavGetAddressByName)                                                                         \
    X(zavGetDefaultCacheEnable)                                                                    \
    X(zavSetDefaultCacheCount)                                                                     \
    X(zavGetDefaultCacheCount)                                                                     \
    X(zavSetDefaultCacheCancelUnit)                                                                \
    X(zavGetDefaultCacheCancelUnit)                                                                \
    X(zavSetExclusiveTimeOut)                                                                      \
    X(zavGetExclusiveTimeOut)                                                                      \
    X(zavSetCommConfirmTimeOut)                                                                    \
    X(zavGetCommConfirmTimeOut)                                                                    \
    X(zavGetChgFileName)                                                                           \
    X(zavGetBackgroundFileName)                                                                    \
    X(zavSetDefaultController)                                                                     \
    X(zavGetDefaultController)                                                                     \
    X(zavGetCardNumByPCData)                                                                       \
    X(zavAddDeviceTbl)                                                                             \
    X(zavGetTCPIPByAddr)                                                                           \
    X(zavSetTCPIPByAddr)                                                                           \
    X(zavGetConfigTCPIPData)                                                                       \
    X(zavIsAddDeviceByAddr)                                                                        \
    X(zavIsChangeDeviceByAddr)                                                                     \
    X(zavCheckDeviceNameKavrel)                                                                    \
    X(zavCheckConnectTypeKavrel)                                                                   \
    X(zavCheckDeviceKavrel)                                                                        \
    X(zavGetHostsIndexKavrel)                                                                      \
    X(zavGetHostsKavrel)                                                                           \
    X(zavGetDefaultDataKavrel)                                                                     \
    X(zavGetKavrelDataByAddr)                                                                      \
    X(zavSetKavrelDataByAddr)                                                                      \
    X(zavIsYearFormat1900)                                                                         \
    X(zavIsEnabelPeekWM)                                                                           \
    X(zavSetRemoteMode)                                                                            \
    X(zavIsEnableRemoteMode)                                                                       \
    X(zavSetConnectingTimeOut)                                                                     \
    X(zavGetConnectingTimeOut)                                                                     \
    X(zavSetPCDirectMode)                                                                          \
    X(zavGetPCDirectMode)                                                                          \
    X(zavSetApiLogTypeInfo)                                                                        \
    X(zavGetApiLogTypeInfo)                                                                        \
    X(zavSetApiLogDirInfo)                                                                         \
    X(zavGetApiLogDirInfo)                                                                         \
    X(CfgFileExist)

// Turns the list into an array of strings, so the names are written down once only. ZAV_API_NAME
// puts each entry in quotes and adds a comma: X(zavGetDevTbl) becomes "zavGetDevTbl", and the
// comma left after the last entry is allowed in an initialiser. The spelling is taken over letter
// for letter, so an entry has to match the exported function exactly, zavIsEnabelPeekWM included.
// Positions follow the list: index 0 is zavGetConfigData, index 48 is CfgFileExist. Being inline,
// the array is one object however many sources include the header.
inline constexpr const char *const kApiNames[] = {
#define ZAV_API_NAME(name) #name,
    ZAV_API_FUNCTIONS(ZAV_API_NAME)
#undef ZAV_API_NAME
};
// Taken from the array itself, so it follows the list when an entry is added or removed. With
// 8-byte pointers that is 392 / 8 = 49, with 4-byte pointers 196 / 4 = 49. The array has no null
// entry at its end, so a loop over it must stop at this count; valid indexes run from 0 to 48. The
// cast makes the count an int, which compares with a signed index without a sign mismatch.
inline constexpr int ZAV_API_COUNT = static_cast<int>(sizeof kApiNames / sizeof kApiNames[0]);
// Stops the build when the list grows or shrinks and this number does not, so a change to the
// exported interface has to be made on purpose: a fiftieth entry needs 50 here and in the message.
// Only the number of entries is checked. A renamed or moved entry, or one name replaced by a
// second copy of another, still gives 49 and compiles.
static_assert(ZAV_API_COUNT == 49, "the library exports 49 functions");
