/* A plain Windows program for the process benchmarks of the DLL.
 *
 *   zavcfg_bench_probe LIB        load LIB and exit (the library is still loaded: the
 *                                 process-exit detach runs)
 *   zavcfg_bench_probe hold LIB   load LIB, print "ready", wait for the end of input
 */
#include <stdio.h>
#include <string.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

int main(int argc, char **argv)
{
    if (argc == 3 && strcmp(argv[1], "hold") == 0) {
        if (LoadLibraryA(argv[2]) == NULL)
            return 1;
        printf("ready\n");
        fflush(stdout);
        while (getchar() != EOF) {
        }
        return 0;
    }
    if (argc != 2 || LoadLibraryA(argv[1]) == NULL)
        return 1;
    return 0;
}
