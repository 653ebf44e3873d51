/* machines - the road of a typical request, as an application walks it.
 *
 * Lists the machines of the configuration the library loaded, and for each one finds
 * it by name, reads its connection, its TCP/IP host and its timeouts.  Optional
 * argument: a machine name such as M01 to show that machine only. */
#include <stdio.h>
#include <string.h>

#include "zavcfg.h"

static const char *kind_name(int32_t code)
{
    switch (code) {
    case ZAV_DEVCODE_CARD:
        return "card";
    case ZAV_DEVCODE_COM:
        return "serial";
    case ZAV_DEVCODE_TCP:
        return "tcp";
    case ZAV_DEVCODE_MR:
        return "link";
    default:
        return "none";
    }
}

static void show_machine(const char *name)
{
    char controller[40] = "";
    int32_t code = 0, number = 0;
    const int32_t dev_id = zavSearchDevIdByName(name);
    if (dev_id < 0) {
        printf("%-4s not found\n", name);
        return;
    }
    zavGetControllerByName(name, controller);
    if (!zavGetDeviceCode(dev_id, &code, &number)) {
        printf("%-4s DevId %-3d %-8s no usable connection\n", name, (int)dev_id, controller);
        return;
    }
    printf("%-4s DevId %-3d %-8s %-6s %d", name, (int)dev_id, controller, kind_name(code),
           (int)number);

    /* The machine address: "M01:" gives machine 1 in bits 24..31. */
    char addr_name[8];
    snprintf(addr_name, sizeof addr_name, "%s:", name);
    const int32_t address = zavGetAddressByName(addr_name);
    uint8_t ip[4];
    int32_t port = 0;
    if (zavGetTCPIPByAddr(address, ip, &port))
        printf("  host %u.%u.%u.%u:%d", ip[0], ip[1], ip[2], ip[3], (int)port);
    if (code == ZAV_DEVCODE_MR) {
        char link[8], link_ip[16];
        uint8_t b1 = 0, b2 = 0, b3 = 0, b4 = 0;
        if (zavGetKavrelDataByAddr(address, link, &b1, &b2, &b3, link_ip, &b4))
            printf("  link %s %s bytes %u/%u/%u/%u", link, link_ip, b1, b2, b3, b4);
    }
    const int32_t exclusive = zavGetExclusiveTimeOut(dev_id);
    if (exclusive != ZAV_NO_TIMEOUT)
        printf("  timeouts %d/%d", (int)exclusive, (int)zavGetCommConfirmTimeOut(dev_id));
    printf("  cache %d/%d\n", (int)zavGetDefaultCacheCount(dev_id),
           (int)zavGetDefaultCacheCancelUnit(dev_id));
}

int main(int argc, char **argv)
{
    if (argc > 1) {
        show_machine(argv[1]);
        return 0;
    }
    if (!CfgFileExist())
        return 1;
    char list[5 * 255 + 1];
    const int32_t count = zavGetDevTbl(list);
    printf("%d machine(s); connecting timeout %d, remote mode %s\n", (int)count,
           (int)zavGetConnectingTimeOut(), zavIsEnableRemoteMode() ? "on" : "off");
    for (int32_t i = 0; i < count; ++i)
        show_machine(list + 5 * i);
    return 0;
}
