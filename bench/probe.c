/* A plain C program for the attach benchmarks: what a C application of the library
 * does and pays.  Built twice: zavcfg_probe (the C library only) and zavcfg_probe_cxx
 * (the same program linked with the C++ runtime as well).
 *
 *   probe start                 return at once (the cost of starting a process)
 *   probe hold LIB              load LIB, print "ready", wait for the end of input
 *   probe attach LIB            load LIB (a later process attaches), check it, exit
 *   probe limit EMPTY SOURCE    load EMPTY, map a fresh private region of 300,180
 *                               bytes and copy the file SOURCE (mapped) into it
 *   probe rss [LIB]             print the resident memory (kB), after loading LIB and
 *                               calling it when given
 *   probe deps LIB              print the objects that loading LIB brings in
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

enum { REGION_SIZE = 300180, MAX_OBJECTS = 64 };

typedef int32_t (*DevTblFn)(char *list);

static void *Load(const char *path)
{
    void *h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (h == NULL) {
        fprintf(stderr, "probe: %s\n", dlerror());
        exit(3);
    }
    return h;
}

/* Number of machines the loaded library sees, or -1 when it has no zavGetDevTbl. */
static int32_t Machines(void *h)
{
    DevTblFn fn;
    void *sym = dlsym(h, "zavGetDevTbl");
    if (sym == NULL)
        return -1;
    memcpy(&fn, &sym, sizeof fn);
    static char list[5 * 255 + 8];
    return fn(list);
}

static int Limit(const char *empty, const char *source)
{
    Load(empty);
    int fd = open(source, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 4;
    void *src = mmap(NULL, REGION_SIZE, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    void *dst = mmap(NULL, REGION_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (src == MAP_FAILED || dst == MAP_FAILED)
        return 5;
    memcpy(dst, src, REGION_SIZE);
    return ((volatile unsigned char *)dst)[REGION_SIZE - 1] == 0xFF ? 6 : 0;
}

static void Rss(void)
{
    FILE *f = fopen("/proc/self/status", "r");
    char line[256];
    if (f == NULL)
        return;
    while (fgets(line, sizeof line, f) != NULL) {
        if (strncmp(line, "VmRSS:", 6) == 0 || strncmp(line, "RssAnon:", 8) == 0 ||
            strncmp(line, "RssFile:", 8) == 0 || strncmp(line, "RssShmem:", 9) == 0)
            fputs(line, stdout);
    }
    fclose(f);
}

static char g_Objects[MAX_OBJECTS][512];
static int g_ObjectCount;

static int NoteObject(struct dl_phdr_info *info, size_t size, void *data)
{
    (void)size;
    (void)data;
    if (g_ObjectCount < MAX_OBJECTS && info->dlpi_name != NULL) {
        snprintf(g_Objects[g_ObjectCount], sizeof g_Objects[0], "%s", info->dlpi_name);
        ++g_ObjectCount;
    }
    return 0;
}

static int Known(const char *name, int count)
{
    for (int i = 0; i < count; ++i) {
        if (strcmp(g_Objects[i], name) == 0)
            return 1;
    }
    return 0;
}

static int Deps(const char *lib)
{
    dl_iterate_phdr(NoteObject, NULL);
    const int before = g_ObjectCount;
    Load(lib);
    dl_iterate_phdr(NoteObject, NULL);
    for (int i = before; i < g_ObjectCount; ++i) {
        if (g_Objects[i][0] != '\0' && !Known(g_Objects[i], before))
            printf("%s\n", g_Objects[i]);
    }
    return 0;
}

int main(int argc, char **argv)
{
    if (argc >= 2 && strcmp(argv[1], "start") == 0)
        return 0;
    if (argc == 3 && strcmp(argv[1], "hold") == 0) {
        void *h = Load(argv[2]);
        printf("ready %d\n", (int)Machines(h));
        fflush(stdout);
        char buf[64];
        while (read(0, buf, sizeof buf) > 0) {
        }
        return 0;
    }
    if (argc == 3 && strcmp(argv[1], "attach") == 0)
        return Machines(Load(argv[2])) == 255 ? 0 : 7;
    if (argc == 4 && strcmp(argv[1], "limit") == 0)
        return Limit(argv[2], argv[3]);
    if (argc >= 2 && strcmp(argv[1], "rss") == 0) {
        if (argc == 3)
            printf("machines %d\n", (int)Machines(Load(argv[2])));
        Rss();
        return 0;
    }
    if (argc == 3 && strcmp(argv[1], "deps") == 0)
        return Deps(argv[2]);
    fprintf(stderr, "usage: %s start|hold LIB|attach LIB|limit EMPTY SOURCE|rss [LIB]|deps LIB\n",
            argv[0]);
    return 2;
}
