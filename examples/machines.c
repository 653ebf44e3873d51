/* machines - the road of a typical request, as an application walks it.
 *
 *   machines          lists every machine of the configuration the library loaded,
 *                     then registers two machines at run time and lists them too
 *   machines NAME     walks the road for one machine (such as M05), step by step
 *
 * Built against the installed package (find_package(zavcfg)); the library reads
 * "zavcfg.ini" beside itself when the first process loads it. */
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

/* The machine address of a name: "M05:" gives machine 5 in bits 24..31. */
static int32_t address_of(const char *name)
{
    char text[8];
    snprintf(text, sizeof text, "%.5s:", name);
    return zavGetAddressByName(text);
}

/* One line per machine. */
static void show_machine(const char *name)
{
    char controller[40] = "";
    int32_t code = 0, number = 0;
    const int32_t dev_id = zavSearchDevIdByName(name);
    if (dev_id < 0) {
        printf("%-4s not found\n", name);
        return;
    }
    zavGetDefaultController(dev_id, controller);
    if (!zavGetDeviceCode(dev_id, &code, &number)) {
        printf("%-4s DevId %-3d %-8s no usable connection\n", name, (int)dev_id, controller);
        return;
    }
    printf("%-4s DevId %-3d %-8s %-6s %-3d", name, (int)dev_id, controller, kind_name(code),
           (int)number);

    const int32_t address = address_of(name);
    uint8_t ip[4];
    int32_t port = 0;
    if (code == ZAV_DEVCODE_TCP && zavGetTCPIPByAddr(address, ip, &port))
        printf("  host %u.%u.%u.%u:%d", ip[0], ip[1], ip[2], ip[3], (int)port);
    if (code == ZAV_DEVCODE_MR) {
        char link[8], link_ip[16];
        uint8_t b1 = 0, b2 = 0, b3 = 0, b4 = 0;
        if (zavGetKavrelDataByAddr(address, link, &b1, &b2, &b3, link_ip, &b4))
            printf("  link %.7s %s bytes %u/%u/%u/%u", link, link_ip, b1, b2, b3, b4);
    }
    const int32_t exclusive = zavGetExclusiveTimeOut(dev_id);
    if (exclusive != ZAV_NO_TIMEOUT)
        printf("  timeouts %d/%d", (int)exclusive, (int)zavGetCommConfirmTimeOut(dev_id));
    printf("  cache %d/%d\n", (int)zavGetDefaultCacheCount(dev_id),
           (int)zavGetDefaultCacheCancelUnit(dev_id));
}

/* The road for one machine, each step with the function that takes it. */
static int walk(const char *name)
{
    printf("1. zavSearchDevIdByName(\"%s\")", name);
    const int32_t dev_id = zavSearchDevIdByName(name);
    if (dev_id < 0) {
        printf(" = -1: no such machine\n");
        return 1;
    }
    printf(" = %d\n", (int)dev_id);

    int32_t code = 0, number = 0;
    printf("2. zavGetDeviceCode(%d)", (int)dev_id);
    if (!zavGetDeviceCode(dev_id, &code, &number)) {
        printf(" = 0: no usable connection\n");
        return 1;
    }
    printf(" = 1: DeviceCode %d (%s), DeviceNo %d\n", (int)code, kind_name(code), (int)number);

    const int32_t address = address_of(name);
    printf("3. zavGetAddressByName(\"%.5s:\") = 0x%08lX\n", name, (unsigned long)(uint32_t)address);
    uint8_t ip[4];
    int32_t port = 0;
    if (zavGetTCPIPByAddr(address, ip, &port))
        printf("   zavGetTCPIPByAddr: host %u.%u.%u.%u, port %d\n", ip[0], ip[1], ip[2], ip[3],
               (int)port);
    else
        printf("   zavGetTCPIPByAddr: no TCP/IP host\n");

    const int32_t exclusive = zavGetExclusiveTimeOut(dev_id);
    if (exclusive == ZAV_NO_TIMEOUT)
        printf("4. zavGetExclusiveTimeOut: none (not a TCP/IP machine)\n");
    else
        printf("4. zavGetExclusiveTimeOut = %d, zavGetCommConfirmTimeOut = %d\n", (int)exclusive,
               (int)zavGetCommConfirmTimeOut(dev_id));
    return 0;
}

/* Machines 32 and 33 are in no profile: register them for this process. */
static void register_machines(void)
{
    AddDeviceInfo tcp;
    memset(&tcp, 0, sizeof tcp);
    tcp.Kind = ZAV_ADDKIND_TCP;
    strcpy(tcp.u.Tcp.IpText, "10.0.0.32");
    tcp.u.Tcp.Port = 8000;
    const int32_t m20 = 0x20 << 24;
    printf("register M20 over TCP/IP 10.0.0.32:8000: %s\n",
           zavAddDeviceTbl(m20, &tcp) ? "done" : "refused");

    AddDeviceInfo dt;
    memset(&dt, 0, sizeof dt);
    dt.Kind = ZAV_ADDKIND_LINK_DT;
    const int32_t m21 = 0x21 << 24;
    printf("register M21 as a link of type DT: %s\n",
           zavAddDeviceTbl(m21, &dt) ? "done" : "refused");
    printf("M20 is %sin the loaded configuration\n", zavIsAddDeviceByAddr(m20) ? "not " : "");
}

int main(int argc, char **argv)
{
    if (argc > 1)
        return walk(argv[1]);
    if (!CfgFileExist())
        return 1;
    char list[5 * 255 + 1];
    int32_t count = zavGetDevTbl(list);
    printf("%d machine(s); connecting timeout %d, remote mode %s\n", (int)count,
           (int)zavGetConnectingTimeOut(), zavIsEnableRemoteMode() ? "on" : "off");
    for (int32_t i = 0; i < count; ++i)
        show_machine(list + 5 * i);

    printf("\n");
    register_machines();
    count = zavGetDevTbl(list);
    for (int32_t i = 0; i < count; ++i) {
        if (strcmp(list + 5 * i, "M20") == 0 || strcmp(list + 5 * i, "M21") == 0)
            show_machine(list + 5 * i);
    }
    return 0;
}
