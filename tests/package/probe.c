/* probe - what an application that links against an installed zavcfg finds.
 *
 *   probe               "exists=E version=V" and one line per machine number 1..5:
 *                       "N controller device", read through the library at call
 *                       time from the profile the installed library finds
 *
 * Built by the packaging tests against an installation (pkg-config or the CMake
 * package), with nothing but what the installation gives. */
#include <stdio.h>

#include "zavcfg.h"

#if ZAVCFG_VERSION_NUMBER !=                                                                       \
    ZAVCFG_VERSION_MAJOR * 10000 + ZAVCFG_VERSION_MINOR * 100 + ZAVCFG_VERSION_PATCH
#error "ZAVCFG_VERSION_NUMBER does not match its parts"
#endif

int main(void)
{
    int32_t machine;
    /* CfgFileExist tells the user (standard error) where it looked when it finds none. */
    printf("exists=%d version=%s\n", (int)CfgFileExist(), ZAVCFG_VERSION_TEXT);
    for (machine = 1; machine <= 5; ++machine) {
        char controller[64] = "";
        char device[64] = "";
        if (zavGetConfigData(machine, controller, device) == 1)
            printf("%d %s %s\n", (int)machine, controller, device);
    }
    return 0;
}
