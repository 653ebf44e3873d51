/*
 * zavcfg.h - configuration library of the controller-access programming library.
 *
 * The library reads the profile file "zavcfg.ini" once per lifetime of its shared
 * configuration region and gives every process a private snapshot of it.  The
 * functions below look machines up, read and change per-machine and system
 * parameters in the calling process's snapshot, register machines at run time and
 * read controller-link data.  Nothing is ever written back to the profile file.
 *
 * Results: 1 for success, 0 for refusal or not found; -1 from the searches for a
 * DevId and from the link checks, which give 0 for yes; 0x80000000 from the
 * timeout getters that have no value to give.
 *
 * Plain C; usable from C and C++.
 */
#ifndef ZAVCFG_H
#define ZAVCFG_H

#include <stdint.h>

/* Version of this interface and of the library that implements it.  The major number
 * changes only with a change that breaks callers; it is the number in the name of the
 * Linux shared library (libzavcfg.so.1).  ZAVCFG_VERSION_NUMBER is
 * MAJOR * 10000 + MINOR * 100 + PATCH, for comparisons in #if. */
#define ZAVCFG_VERSION_MAJOR 1
#define ZAVCFG_VERSION_MINOR 0
#define ZAVCFG_VERSION_PATCH 0
#define ZAVCFG_VERSION_NUMBER 10000
#define ZAVCFG_VERSION_TEXT "1.0.0"

/* Calling convention of every exported function: __stdcall on Windows, nothing
 * elsewhere.  The 32-bit DLL uses it; the 64-bit DLL has the one calling convention of
 * x64, which the compiler takes __stdcall for.  Both export plain, undecorated names. */
#if defined(_WIN32)
#define ZAVCFG_CALL __stdcall
#else
#define ZAVCFG_CALL
#endif

/* Export attribute.  The Windows DLL exports through its module-definition file. */
#if !defined(_WIN32) && defined(__GNUC__)
#define ZAVCFG_API __attribute__((visibility("default")))
#else
#define ZAVCFG_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Connection kinds (DeviceCode). */
#define ZAV_DEVCODE_NONE 0
#define ZAV_DEVCODE_CARD 1
#define ZAV_DEVCODE_COM 2
#define ZAV_DEVCODE_TCP 3
#define ZAV_DEVCODE_MR 4

/* Kinds of run-time registration (AddDeviceInfo.Kind). */
#define ZAV_ADDKIND_TCP 4
#define ZAV_ADDKIND_LINK 11
#define ZAV_ADDKIND_LINK_DT 12

/* Result of the timeout getters when there is no value to give. */
#define ZAV_NO_TIMEOUT ((int32_t)0x80000000u)

/* Record given to zavAddDeviceTbl; only its first 36 bytes are read.  After Kind
 * come two views of the same 32 bytes: Tcp for ZAV_ADDKIND_TCP, Link for
 * ZAV_ADDKIND_LINK.  For ZAV_ADDKIND_LINK_DT only Kind is read. */
typedef struct AddDeviceInfo {
    int32_t Kind; /* ZAV_ADDKIND_TCP, ZAV_ADDKIND_LINK or ZAV_ADDKIND_LINK_DT */
    union {
        struct {
            char IpText[16]; /* dotted address, 1 to 15 characters */
            int32_t Port;    /* 0 to 65535 */
            uint8_t Unused[12];
        } Tcp;
        struct {
            char LinkName[8]; /* link name, at most 7 characters */
            uint8_t LinkByte1;
            uint8_t LinkByte2;
            uint8_t LinkByte3;
            uint8_t Reserved1;
            uint8_t Reserved2[4];
            char IpText[16]; /* dotted address of the link; may be empty for type UA */
        } Link;
    } u;
} AddDeviceInfo;

/* Record filled by zavGetCardNumByPCData. */
typedef struct PcDirectData {
    char Preference[512]; /* "PD_Preference", "MEMORY" when none */
    uint8_t Reserved[4];  /* never read or written by the library */
    int32_t TimeOut;      /* "PD_Time_out", 1 to 300 */
    int16_t SubCheck;     /* "PD_SubCheck", 0 or 1 */
} PcDirectData;

/* Profile reader */
ZAVCFG_API int32_t ZAVCFG_CALL zavGetConfigData(int32_t machineNo, char *controller, char *device);

/* Device lookup */
ZAVCFG_API int32_t ZAVCFG_CALL zavGetDevTbl(char *list);
ZAVCFG_API int32_t ZAVCFG_CALL zavSearchDevIdByName(const char *name);
ZAVCFG_API int32_t ZAVCFG_CALL zavSearchDevIdByAddr(int32_t address);
ZAVCFG_API int32_t ZAVCFG_CALL zavGetDeviceCode(int32_t devId, int32_t *deviceCode,
                                                int32_t *deviceNo);
ZAVCFG_API int32_t ZAVCFG_CALL zavGetControllerByAddr(int32_t address, char *controller);
ZAVCFG_API int32_t ZAVCFG_CALL zavGetControllerByName(const char *name, char *controller);
ZAVCFG_API int32_t ZAVCFG_CALL zavGetAddressByName(const char *name);

/* Per-device parameters */
ZAVCFG_API int32_t ZAVCFG_CALL zavGetDefaultCacheEnable(int32_t devId);
ZAVCFG_API int32_t ZAVCFG_CALL zavSetDefaultCacheCount(int32_t devId, int32_t count);
ZAVCFG_API int32_t ZAVCFG_CALL zavGetDefaultCacheCount(int32_t devId);
ZAVCFG_API int32_t ZAVCFG_CALL zavSetDefaultCacheCancelUnit(int32_t devId, int32_t unit);
ZAVCFG_API int32_t ZAVCFG_CALL zavGetDefaultCacheCancelUnit(int32_t devId);
ZAVCFG_API int32_t ZAVCFG_CALL zavSetExclusiveTimeOut(int32_t devId, int32_t value);
ZAVCFG_API int32_t ZAVCFG_CALL zavGetExclusiveTimeOut(int32_t devId);
ZAVCFG_API int32_t ZAVCFG_CALL zavSetCommConfirmTimeOut(int32_t devId, int32_t value);
ZAVCFG_API int32_t ZAVCFG_CALL zavGetCommConfirmTimeOut(int32_t devId);
ZAVCFG_API int32_t ZAVCFG_CALL zavGetChgFileName(int32_t devId, uint16_t kind, char *file);
ZAVCFG_API int32_t ZAVCFG_CALL zavGetBackgroundFileName(int32_t devId, char *file);
ZAVCFG_API int32_t ZAVCFG_CALL zavSetDefaultController(int32_t devId, const char *type);
ZAVCFG_API int32_t ZAVCFG_CALL zavGetDefaultController(int32_t devId, char *controller);
ZAVCFG_API int32_t ZAVCFG_CALL zavGetCardNumByPCData(int32_t devId, PcDirectData *data);

/* Run-time registration and TCP/IP hosts */
ZAVCFG_API int32_t ZAVCFG_CALL zavAddDeviceTbl(int32_t address, const AddDeviceInfo *info);
ZAVCFG_API int32_t ZAVCFG_CALL zavGetTCPIPByAddr(int32_t address, uint8_t *ipAddr, int32_t *port);
ZAVCFG_API int32_t ZAVCFG_CALL zavSetTCPIPByAddr(int32_t address, const uint8_t *ipAddr,
                                                 int32_t port);
ZAVCFG_API int32_t ZAVCFG_CALL zavGetConfigTCPIPData(int32_t machineNo, uint8_t *ipAddr,
                                                     int32_t *port);
ZAVCFG_API int32_t ZAVCFG_CALL zavIsAddDeviceByAddr(int32_t address);
ZAVCFG_API int32_t ZAVCFG_CALL zavIsChangeDeviceByAddr(int32_t address);

/* Controller-link names and host parameters */
ZAVCFG_API int32_t ZAVCFG_CALL zavCheckDeviceNameKavrel(const char *text);
ZAVCFG_API int32_t ZAVCFG_CALL zavCheckConnectTypeKavrel(const char *text);
ZAVCFG_API int32_t ZAVCFG_CALL zavCheckDeviceKavrel(const char *text);
ZAVCFG_API int32_t ZAVCFG_CALL zavGetHostsIndexKavrel(const char *text);
ZAVCFG_API int32_t ZAVCFG_CALL zavGetHostsKavrel(const char *text, int32_t *index,
                                                 uint8_t *linkByte1, uint8_t *linkByte2,
                                                 uint8_t *linkByte3, char *address,
                                                 uint8_t *linkByte4);
ZAVCFG_API void ZAVCFG_CALL zavGetDefaultDataKavrel(char *name, uint8_t *linkByte1,
                                                    uint8_t *linkByte2, uint8_t *linkByte3,
                                                    char *address, uint8_t *linkByte4);

/* Link data by machine address */
ZAVCFG_API int32_t ZAVCFG_CALL zavGetKavrelDataByAddr(int32_t address, char *name,
                                                      uint8_t *linkByte1, uint8_t *linkByte2,
                                                      uint8_t *linkByte3, char *ipText,
                                                      uint8_t *linkByte4);
ZAVCFG_API int32_t ZAVCFG_CALL zavSetKavrelDataByAddr(int32_t address, const char *name,
                                                      uint8_t linkByte1, uint8_t linkByte2,
                                                      uint8_t linkByte3, const char *ipText,
                                                      uint8_t linkByte4);

/* System settings */
ZAVCFG_API int32_t ZAVCFG_CALL zavIsYearFormat1900(void);
ZAVCFG_API int32_t ZAVCFG_CALL zavIsEnabelPeekWM(void);
ZAVCFG_API int32_t ZAVCFG_CALL zavSetRemoteMode(int32_t enable);
ZAVCFG_API int32_t ZAVCFG_CALL zavIsEnableRemoteMode(void);
ZAVCFG_API int32_t ZAVCFG_CALL zavSetConnectingTimeOut(int32_t timeout);
ZAVCFG_API int32_t ZAVCFG_CALL zavGetConnectingTimeOut(void);
ZAVCFG_API int32_t ZAVCFG_CALL zavSetPCDirectMode(int32_t mode);
ZAVCFG_API int32_t ZAVCFG_CALL zavGetPCDirectMode(void);
ZAVCFG_API int32_t ZAVCFG_CALL zavSetApiLogTypeInfo(int32_t type);
ZAVCFG_API int32_t ZAVCFG_CALL zavGetApiLogTypeInfo(void);
ZAVCFG_API int32_t ZAVCFG_CALL zavSetApiLogDirInfo(const char *directory);
ZAVCFG_API int32_t ZAVCFG_CALL zavGetApiLogDirInfo(char *directory);

/* Profile file check */
ZAVCFG_API int32_t ZAVCFG_CALL CfgFileExist(void);

#ifdef __cplusplus
}
#endif

#endif /* ZAVCFG_H */
