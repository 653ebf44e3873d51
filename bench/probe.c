/* A plain C program for the attach benchmarks: what a C application of the library
 * does and pays.  Built twice: zavcfg_probe (the C library only) and zavcfg_probe_cxx
 * (the same program linked with the C++ runtime as well).
 *
 *   probe start                 return at once (the cost of starting a process)
 *   probe hold LIB              load LIB, print "ready", wait for the end of input
 *   probe attach LIB            load LIB (a later process attaches), check it, exit
 *   probe limit EMPTY SOURCE    load EMPTY, map a fresh private region of 300,180
 *                               bytes and copy the file SOURCE (mapped) into it
 *   probe load LIB              load LIB (an empty library: the reference of attach)
 *   probe rss [LIB]             print the resident memory (kB), after loading LIB and
 *                               calling it when given
 *   probe deps LIB              print the objects that loading LIB brings in
 *   probe cycles LIB N          load and unload LIB N times after one warm-up cycle;
 *                               print the resident memory and the heap in use (kB)
 *                               before and after
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <malloc.h>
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

/* VmRSS of the process in kB, -1 when unknown. */
static long RssKb(void)
{
    FILE *f = fopen("/proc/self/status", "r");
    char line[256];
    long kb = -1;
    if (f == NULL)
        return -1;
    while (fgets(line, sizeof line, f) != NULL) {
        if (strncmp(line, "VmRSS:", 6) == 0)
            kb = strtol(line + 6, NULL, 10);
    }
    fclose(f);
    return kb;
}

/* Heap in use (allocated blocks and mapped chunks) in kB. */
static long HeapKb(void)
{
    const struct mallinfo2 mi = mallinfo2();
    return (long)((mi.uordblks + mi.hblkhd) / 1024);
}

/* One load and unload; the library must answer for its machines and be gone after. */
static int Cycle(const char *lib)
{
    void *h = Load(lib);
    const int32_t n = Machines(h);
    if (dlclose(h) != 0)
        return 9;
    if (dlopen(lib, RTLD_NOW | RTLD_NOLOAD) != NULL)
        return 10; /* still loaded: its detach never ran */
    return n == 255 ? 0 : 7;
}

static int Cycles(const char *lib, long count)
{
    int rc = Cycle(lib);
    if (rc != 0)
        return rc;
    const long rss = RssKb(), heap = HeapKb();
    for (long i = 0; i < count && rc == 0; ++i)
        rc = Cycle(lib);
    printf("cycles %ld rss %ld %ld heap %ld %ld\n", count, rss, RssKb(), heap, HeapKb());
    return rc;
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
    if (argc == 3 && strcmp(argv[1], "load") == 0)
        return Load(argv[2]) != NULL ? 0 : 3;
    if (argc == 4 && strcmp(argv[1], "cycles") == 0)
        return Cycles(argv[2], strtol(argv[3], NULL, 10));
    fprintf(stderr,
            "usage: %s start|hold LIB|attach LIB|limit EMPTY SOURCE|load LIB|rss [LIB]|deps LIB|"
            "cycles LIB N\n",
            argv[0]);
    return 2;
}
