/* zavcfg_client - an application built against zavcfg.h and the import library of
 * zavcfg.dll, as the programs of the controller-access library are.
 *
 *   zavcfg_client          prints the machines it sees, one line:
 *                          "M03=WQ/1/3 M10=V2C/2/1" (name=controller/DeviceCode/DeviceNo
 *                          in DevId order)
 *   zavcfg_client module   prints the path of the zavcfg.dll it loaded
 *   zavcfg_client user32   prints "user32=1" when USER32 is loaded in the process, else
 *                          "user32=0", after it has used the library
 *   zavcfg_client dump     prints everything the functions tell of the configuration:
 *                          a line of system settings, one line per machine in DevId
 *                          order, and "end"; processes of either width that see the
 *                          same configuration print the same lines
 *
 * Then it keeps the library loaded until its standard input ends, and exits with 0. */
#include <stdio.h>
#include <string.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "zavcfg.h"

static void print_machines(void)
{
    char list[5 * 255 + 1];
    int32_t count, i;
    memset(list, 0, sizeof list);
    count = zavGetDevTbl(list);
    for (i = 0; i < count; ++i) {
        const char *name = list + 5 * i;
        char controller[40];
        int32_t code = -1, number = -1;
        memset(controller, 0, sizeof controller);
        zavGetDefaultController(i, controller);
        zavGetDeviceCode(i, &code, &number);
        printf("%s%s=%s/%d/%d", i > 0 ? " " : "", name, controller, (int)code, (int)number);
    }
    printf("\n");
}

static void print_dump(void)
{
    char list[5 * 255 + 1];
    char dir[261];
    int32_t count, i;
    memset(list, 0, sizeof list);
    memset(dir, 0, sizeof dir);
    zavGetApiLogDirInfo(dir);
    printf("sys year1900=%d peekwm=%d remote=%d connecting=%d pcdirect=%d logtype=%d logdir=%s\n",
           (int)zavIsYearFormat1900(), (int)zavIsEnabelPeekWM(), (int)zavIsEnableRemoteMode(),
           (int)zavGetConnectingTimeOut(), (int)zavGetPCDirectMode(), (int)zavGetApiLogTypeInfo(),
           dir);
    count = zavGetDevTbl(list);
    for (i = 0; i < count; ++i) {
        const char *name = list + 5 * i;
        char key[8];
        int32_t address;
        char controller[40], files[4][260], background[40], linkName[8], linkIp[16];
        uint8_t ip[4] = {0, 0, 0, 0}, b1 = 0, b2 = 0, b3 = 0, b4 = 0;
        int32_t code = -1, number = -1, port = -1, tcp, link;
        uint16_t kind;
        snprintf(key, sizeof key, "%s:", name); /* "M05:" is the address of M05 */
        address = zavGetAddressByName(key);
        memset(controller, 0, sizeof controller);
        memset(files, 0, sizeof files);
        memset(background, 0, sizeof background);
        memset(linkName, 0, sizeof linkName);
        memset(linkIp, 0, sizeof linkIp);
        zavGetDefaultController(i, controller);
        zavGetDeviceCode(i, &code, &number);
        for (kind = 0; kind < 4; ++kind)
            zavGetChgFileName(i, kind, files[kind]);
        if (zavGetBackgroundFileName(i, background) != 1)
            background[0] = '\0';
        background[sizeof background - 1] = '\0';
        tcp = zavGetTCPIPByAddr(address, ip, &port);
        link = zavGetKavrelDataByAddr(address, linkName, &b1, &b2, &b3, linkIp, &b4);
        linkName[sizeof linkName - 1] = '\0';
        linkIp[sizeof linkIp - 1] = '\0';
        printf("%s addr=%08lX ctl=%s code=%d no=%d cache=%d/%d/%d timeouts=%d/%d"
               " chg=%s|%s|%s|%s bg=%s tcp=%d:%u.%u.%u.%u:%d link=%d:%s/%u/%u/%u/%s/%u"
               " added=%d changed=%d\n",
               name, (unsigned long)(uint32_t)address, controller, (int)code, (int)number,
               (int)zavGetDefaultCacheEnable(i), (int)zavGetDefaultCacheCount(i),
               (int)zavGetDefaultCacheCancelUnit(i), (int)zavGetExclusiveTimeOut(i),
               (int)zavGetCommConfirmTimeOut(i), files[0], files[1], files[2], files[3], background,
               (int)tcp, ip[0], ip[1], ip[2], ip[3], (int)port, (int)link, linkName, b1, b2, b3,
               linkIp, b4, (int)zavIsAddDeviceByAddr(address),
               (int)zavIsChangeDeviceByAddr(address));
    }
    printf("end\n");
}

int main(int argc, char **argv)
{
    if (argc > 1 && strcmp(argv[1], "dump") == 0) {
        print_dump();
    } else if (argc > 1 && strcmp(argv[1], "module") == 0) {
        char path[MAX_PATH];
        const DWORD n = GetModuleFileNameA(GetModuleHandleA("zavcfg.dll"), path, sizeof path);
        printf("%s\n", n > 0 && n < sizeof path ? path : "?");
    } else if (argc > 1 && strcmp(argv[1], "user32") == 0) {
        char list[5 * 255 + 1];
        memset(list, 0, sizeof list);
        zavGetDevTbl(list);
        printf("user32=%d\n", GetModuleHandleA("user32.dll") != NULL ? 1 : 0);
    } else {
        print_machines();
    }
    fflush(stdout);
    while (getchar() != EOF) {
    }
    return 0;
}
