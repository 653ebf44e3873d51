/* The counting allocator: the malloc family of the C library, interposed by the
 * benchmark program itself, forwarding to glibc's own entry points. */
#define _GNU_SOURCE
#include "alloc_count.h"

#include <errno.h>
#include <malloc.h>
#include <stdatomic.h>
#include <stdlib.h>

/* Wrappers that allocate pass their result through Note, which adds the block's usable size to a
   live total and, between AllocCountStart and AllocCountStop, adds one to a count. free and
   realloc take the old block's size off the total. The state is process-wide and atomic, so
   threads can allocate concurrently. */
extern void *__libc_malloc(size_t size);
extern void *__libc_calloc(size_t n, size_t size);
extern void *__libc_realloc(void *p, size_t size);
extern void *__libc_memalign(size_t align, size_t size);
extern void __libc_free(void *p);

/* The replacements must be seen by the C and C++ libraries, not only by this program. */
#define INTERPOSED __attribute__((visibility("default")))

static atomic_int g_Counting;
static atomic_long g_Count;
static atomic_long g_Live;

/* Null leaves both totals alone. The usable size is added, not the requested one, because free can
   ask only for the former and the two must cancel. */
static void *Note(void *p)
{
    if (p != NULL) {
        atomic_fetch_add_explicit(&g_Live, (long)malloc_usable_size(p), memory_order_relaxed);
        if (atomic_load_explicit(&g_Counting, memory_order_relaxed))
            atomic_fetch_add_explicit(&g_Count, 1, memory_order_relaxed);
    }
    return p;
}

void AllocCountStart(void)
{
    /* Zeroed before the flag goes up, or early counts would be wiped. */
    atomic_store(&g_Count, 0);
    atomic_store(&g_Counting, 1);
}

long AllocCountStop(void)
{
    atomic_store(&g_Counting, 0);
    return atomic_load(&g_Count);
}

long AllocLiveBytes(void)
{
    return atomic_load(&g_Live);
}

INTERPOSED void *malloc(size_t size)
{
    return Note(__libc_malloc(size));
}

INTERPOSED void *calloc(size_t n, size_t size)
{
    return Note(__libc_calloc(n, size));
}

INTERPOSED void *realloc(void *p, size_t size)
{
    /* Read first: p may be gone after the call. */
    const long old = p != NULL ? (long)malloc_usable_size(p) : 0;
    void *q = __libc_realloc(p, size);
    /* A failed resize keeps p and its bytes. Growing from 24 usable bytes to 40 subtracts 24, adds
       40 and counts once. */
    if (q != NULL || size == 0) /* size 0 frees p */
        atomic_fetch_sub_explicit(&g_Live, old, memory_order_relaxed);
    return Note(q);
}

INTERPOSED void free(void *p)
{
    if (p != NULL)
        atomic_fetch_sub_explicit(&g_Live, (long)malloc_usable_size(p), memory_order_relaxed);
    __libc_free(p);
}

INTERPOSED void *memalign(size_t align, size_t size)
{
    return Note(__libc_memalign(align, size));
}

INTERPOSED void *aligned_alloc(size_t align, size_t size)
{
    return Note(__libc_memalign(align, size));
}

INTERPOSED int posix_memalign(void **out, size_t align, size_t size)
{
    /* 24 is refused, as 24 & 23 is 16. */
    if (align < sizeof(void *) || (align & (align - 1)) != 0)
        return EINVAL;
    void *p = Note(__libc_memalign(align, size));
    if (p == NULL)
        return ENOMEM;
    *out = p;
    return 0;
}
