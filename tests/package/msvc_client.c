/* msvc_client - an application built with an MSVC-style tool chain (clang-cl and
 * lld-link, /SAFESEH) against zavcfg.h and zavcfg.lib alone.
 *
 * No C runtime and no SDK: the program has its own entry point and declares the three
 * kernel32 functions it uses for its output, so that it compiles without Windows
 * headers and links with /NODEFAULTLIB against an import library of kernel32 made
 * from kernel32.def, where no MSVC runtime libraries exist.  It
 * writes "version V", "exists E" and, for the machines M01 to M05, one line each:
 * "Mnn CONTROLLER" from the loaded configuration and the Device text of the profile. */
#include "zavcfg.h"

#define STD_OUTPUT_HANDLE ((unsigned long)-11)
__declspec(dllimport) void *__stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void *file, const void *data, unsigned long size,
                                              unsigned long *written, void *overlapped);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned code);

static void put(const char *text)
{
    unsigned long len = 0;
    unsigned long written = 0;
    while (text[len] != '\0')
        ++len;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, len, &written, 0);
}

static void put_number(int32_t value)
{
    char text[16];
    char *p = text + sizeof text - 1;
    uint32_t v = value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
    *p = '\0';
    do {
        *--p = (char)('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (value < 0)
        *--p = '-';
    put(p);
}

void __cdecl client_main(void)
{
    char name[4] = "M0?";
    int32_t machine;
    put("version " ZAVCFG_VERSION_TEXT "\r\n");
    put("exists ");
    put_number(CfgFileExist());
    put("\r\n");
    for (machine = 1; machine <= 5; ++machine) {
        char controller[40] = "";
        char config[40] = "";
        char device[40] = "";
        name[2] = (char)('0' + machine);
        if (zavGetControllerByName(name, controller) != 1)
            continue;
        zavGetConfigData(machine, config, device);
        put(name);
        put(" ");
        put(controller);
        put(" ");
        put(device);
        put("\r\n");
    }
    ExitProcess(0);
}
