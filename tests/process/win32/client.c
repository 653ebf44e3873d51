/* zavcfg_client - an application built against zavcfg.h and the import library of
 * zavcfg.dll, as the programs of the controller-access library are.
 *
 *   zavcfg_client          prints the machines it sees, one line:
 *                          "M03=WQ/1/3 M10=V2C/2/1" (name=controller/DeviceCode/DeviceNo
 *                          in DevId order)
 *   zavcfg_client module   prints the path of the zavcfg.dll it loaded
 *   zavcfg_client user32   prints "user32=1" when USER32 is loaded in the process, else
 *                          "user32=0", after it has used the library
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

int main(int argc, char **argv)
{
    if (argc > 1 && strcmp(argv[1], "module") == 0) {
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
