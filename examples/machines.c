/* machines - the road of a typical request, as an application walks it.
 *
 *   machines          lists every machine of the configuration the library loaded,
 *                     then registers two machines at run time and lists them too
 *   machines NAME     walks the road of a request for one machine (such as M05),
 *                     step by step, with the function that takes each step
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

/* The connection in the words `zavcfg show` uses, from what the functions report:
 * DeviceNo 1..8 is an ISA card, 16..31 the PCI cards 0..F, 32 the PC card; a serial
 * port is its number; a TCP/IP machine's DeviceNo is 48 + its host slot; a link
 * machine reports DeviceNo 0, and zavGetKavrelDataByAddr gives its link data. */
static void connection_text(int32_t code, int32_t number, int32_t address, char *out, size_t size)
{
    uint8_t ip[4];
    int32_t port = 0;
    char link[8], link_ip[16];
    uint8_t b1 = 0, b2 = 0, b3 = 0, b4 = 0;

    snprintf(out, size, "%s %d", kind_name(code), (int)number);
    switch (code) {
    case ZAV_DEVCODE_CARD:
        if (number >= 1 && number <= 8)
            snprintf(out, size, "ISA card %d", (int)number);
        else if (number >= 16 && number < 32)
            snprintf(out, size, "PCI card %X", (unsigned)(number - 16));
        else if (number == 32)
            snprintf(out, size, "PC card");
        break;
    case ZAV_DEVCODE_COM:
        snprintf(out, size, "serial port %d", (int)number);
        break;
    case ZAV_DEVCODE_TCP:
        if (zavGetTCPIPByAddr(address, ip, &port))
            snprintf(out, size, "TCP host slot %d, %u.%u.%u.%u:%d", (int)(number - 48), ip[0],
                     ip[1], ip[2], ip[3], (int)port);
        break;
    case ZAV_DEVCODE_MR:
        if (zavGetKavrelDataByAddr(address, link, &b1, &b2, &b3, link_ip, &b4))
            snprintf(out, size, "link %.7s, %s, bytes %u/%u/%u/%u", link, link_ip, b1, b2, b3, b4);
        break;
    default:
        break;
    }
}

static void show_heading(void)
{
    printf("%-4s  %5s  %-10s  %-44s  %-9s  %s\n", "Name", "DevId", "Controller", "Connection",
           "Timeouts", "Cache count/cancel unit");
}

/* One line per machine. */
static void show_machine(const char *name)
{
    char controller[40] = "";
    char connection[80];
    char timeouts[24] = "-";
    int32_t code = 0, number = 0;
    const int32_t dev_id = zavSearchDevIdByName(name);
    if (dev_id < 0) {
        printf("%-4s  not in this process's table\n", name);
        return;
    }
    zavGetDefaultController(dev_id, controller);
    if (!zavGetDeviceCode(dev_id, &code, &number))
        snprintf(connection, sizeof connection, "no usable connection");
    else
        connection_text(code, number, address_of(name), connection, sizeof connection);
    const int32_t exclusive = zavGetExclusiveTimeOut(dev_id);
    if (exclusive != ZAV_NO_TIMEOUT)
        snprintf(timeouts, sizeof timeouts, "%d/%d", (int)exclusive,
                 (int)zavGetCommConfirmTimeOut(dev_id));
    printf("%-4s  %5d  %-10s  %-44s  %-9s  %d/%d\n", name, (int)dev_id, controller, connection,
           timeouts, (int)zavGetDefaultCacheCount(dev_id),
           (int)zavGetDefaultCacheCancelUnit(dev_id));
}

/* The road for one machine, each step with the function that takes it. */
static int walk(const char *name)
{
    char connection[80];
    printf("The road of a request for %s, step by step\n\n", name);
    printf("1. zavSearchDevIdByName(\"%s\")", name);
    const int32_t dev_id = zavSearchDevIdByName(name);
    if (dev_id < 0) {
        printf(" = -1: the profile has no such machine (machines registered at run time\n"
               "   exist only in the process that registered them)\n");
        return 1;
    }
    printf(" = %d: its DevId, the index that most functions take\n", (int)dev_id);

    int32_t code = 0, number = 0;
    printf("2. zavGetDeviceCode(%d)", (int)dev_id);
    if (!zavGetDeviceCode(dev_id, &code, &number)) {
        printf(" = 0: no usable connection\n");
        return 1;
    }
    const int32_t address = address_of(name);
    if (code == ZAV_DEVCODE_TCP)
        snprintf(connection, sizeof connection, "TCP host slot %d (DeviceNo 48 + slot)",
                 (int)(number - 48));
    else if (code == ZAV_DEVCODE_MR)
        snprintf(connection, sizeof connection, "a link (every link machine reports 0)");
    else
        connection_text(code, number, address, connection, sizeof connection);
    printf(" = 1: DeviceCode %d (%s), DeviceNo %d: %s\n", (int)code, kind_name(code), (int)number,
           connection);

    printf("3. zavGetAddressByName(\"%.5s:\") = 0x%08lX: the machine number in the top byte\n",
           name, (unsigned long)(uint32_t)address);
    uint8_t ip[4];
    int32_t port = 0;
    char link[8], link_ip[16];
    uint8_t b1 = 0, b2 = 0, b3 = 0, b4 = 0;
    if (zavGetTCPIPByAddr(address, ip, &port))
        printf("   zavGetTCPIPByAddr: host %u.%u.%u.%u, port %d\n", ip[0], ip[1], ip[2], ip[3],
               (int)port);
    else if (zavGetKavrelDataByAddr(address, link, &b1, &b2, &b3, link_ip, &b4))
        printf("   zavGetKavrelDataByAddr: link %.7s at %s, bytes %u/%u/%u/%u\n", link, link_ip, b1,
               b2, b3, b4);
    else
        printf("   zavGetTCPIPByAddr: no host (not a TCP/IP machine)\n");

    const int32_t exclusive = zavGetExclusiveTimeOut(dev_id);
    if (exclusive == ZAV_NO_TIMEOUT)
        printf("4. zavGetExclusiveTimeOut: none (only TCP/IP machines have timeouts)\n");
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
    /* 1 is the expected answer: M20 comes from the registration, not from the profile. */
    if (zavIsAddDeviceByAddr(m20))
        printf("zavIsAddDeviceByAddr(M20) = 1: registered at run time, as expected (it is in no "
               "profile)\n");
    else
        printf("zavIsAddDeviceByAddr(M20) = 0: the profile has M20 too\n");
}

int main(int argc, char **argv)
{
    if (argc > 1)
        return walk(argv[1]);
    if (!CfgFileExist())
        return 1;
    char list[5 * 255 + 1];
    int32_t count = zavGetDevTbl(list);
    printf("%d machines in the loaded configuration; connecting timeout %d, remote mode %s\n\n",
           (int)count, (int)zavGetConnectingTimeOut(), zavIsEnableRemoteMode() ? "on" : "off");
    show_heading();
    for (int32_t i = 0; i < count; ++i)
        show_machine(list + 5 * i);

    printf("\nMachines registered at run time (this process only; the profile is not "
           "written)\n\n");
    register_machines();
    printf("\n");
    show_heading();
    count = zavGetDevTbl(list);
    for (int32_t i = 0; i < count; ++i) {
        if (strcmp(list + 5 * i, "M20") == 0 || strcmp(list + 5 * i, "M21") == 0)
            show_machine(list + 5 * i);
    }
    return 0;
}
