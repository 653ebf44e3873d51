/* version_check - the version information resource of a Windows file, as Windows
 * reads it.
 *
 *   version_check FILE MAJOR MINOR PATCH ORIGINAL_NAME
 *
 * Exit status 0 when the fixed part holds MAJOR.MINOR.PATCH.0 as file and product
 * version and the file type that suits the name (a DLL or an application), and the
 * strings (U.S. English, Unicode) hold the same version and the original file name;
 * 1 with a line on standard error saying what differs. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int fail(const char *what, const char *file)
{
    fprintf(stderr, "%s: %s\n", file, what);
    return 1;
}

static const char *string_value(void *data, const char *name)
{
    char query[128];
    char *value = NULL;
    UINT len = 0;
    snprintf(query, sizeof query, "\\StringFileInfo\\040904B0\\%s", name);
    if (!VerQueryValueA(data, query, (void **)&value, &len) || value == NULL)
        return "";
    return value;
}

int main(int argc, char **argv)
{
    if (argc != 6) {
        fprintf(stderr, "usage: version_check FILE MAJOR MINOR PATCH ORIGINAL_NAME\n");
        return 2;
    }
    const char *file = argv[1];
    const DWORD major = (DWORD)atoi(argv[2]);
    const DWORD minor = (DWORD)atoi(argv[3]);
    const DWORD patch = (DWORD)atoi(argv[4]);
    const char *original = argv[5];
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(file, &handle);
    if (size == 0)
        return fail("no version information", file);
    void *data = malloc(size);
    if (data == NULL || !GetFileVersionInfoA(file, 0, size, data))
        return fail("version information unreadable", file);
    VS_FIXEDFILEINFO *fixed = NULL;
    UINT len = 0;
    if (!VerQueryValueA(data, "\\", (void **)&fixed, &len) || len < sizeof *fixed)
        return fail("no fixed version information", file);
    if (fixed->dwSignature != 0xFEEF04BDu)
        return fail("bad signature", file);
    const DWORD ms = (major << 16) | minor;
    const DWORD ls = patch << 16;
    if (fixed->dwFileVersionMS != ms || fixed->dwFileVersionLS != ls)
        return fail("file version differs", file);
    if (fixed->dwProductVersionMS != ms || fixed->dwProductVersionLS != ls)
        return fail("product version differs", file);
    const size_t n = strlen(original);
    const int dll = n > 4 && _stricmp(original + n - 4, ".dll") == 0;
    if (fixed->dwFileType != (DWORD)(dll ? VFT_DLL : VFT_APP))
        return fail("file type differs", file);
    char text[64];
    snprintf(text, sizeof text, "%lu.%lu.%lu", (unsigned long)major, (unsigned long)minor,
             (unsigned long)patch);
    if (strcmp(string_value(data, "FileVersion"), text) != 0)
        return fail("FileVersion string differs", file);
    if (strcmp(string_value(data, "ProductVersion"), text) != 0)
        return fail("ProductVersion string differs", file);
    if (strcmp(string_value(data, "OriginalFilename"), original) != 0)
        return fail("OriginalFilename differs", file);
    if (string_value(data, "FileDescription")[0] == '\0')
        return fail("no FileDescription", file);
    printf("%s: %s, %s\n", original, text, string_value(data, "FileDescription"));
    free(data);
    return 0;
}
