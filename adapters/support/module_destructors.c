/* Static destructors of an adapter module, kept by the module itself.
 *
 * The C library keeps every module's destructors in one process-wide list
 * and reuses only the newest entries once a module is unloaded. The service
 * loads a copy of an adapter for each session and releases the oldest first,
 * so each copy's entries sit under those of the copies loaded after it and
 * are never reused: every session would leave its entries (three for the
 * allow-list matcher and the log writer) in the list for the life of the
 * process. Here each copy runs its own when it is unloaded, and frees them.
 *
 * Linked into adapter modules only: an executable keeps the C library's
 * list (and a sanitizer's hook on it). */
#include <pthread.h>
#include <stdlib.h>

struct ModuleDestructor {
    void (*destroy)(void*);
    void* object;
    struct ModuleDestructor* earlier;
};

static pthread_mutex_t destructorsLock = PTHREAD_MUTEX_INITIALIZER;
static struct ModuleDestructor* latest;

/* The compiler's registration of a static object's destructor; hidden, so
 * that it serves this module's objects only. */
__attribute__((visibility("hidden"))) int __cxa_atexit(void (*destroy)(void*), void* object, void* module) {
    (void)module;
    struct ModuleDestructor* entry = malloc(sizeof *entry);
    if (entry == NULL) return -1;
    entry->destroy = destroy;
    entry->object = object;
    pthread_mutex_lock(&destructorsLock);
    entry->earlier = latest;
    latest = entry;
    pthread_mutex_unlock(&destructorsLock);
    return 0;
}

/* Newest first, as the C library runs them. */
__attribute__((destructor)) static void runModuleDestructors(void) {
    pthread_mutex_lock(&destructorsLock);
    struct ModuleDestructor* entry = latest;
    latest = NULL;
    pthread_mutex_unlock(&destructorsLock);
    while (entry != NULL) {
        struct ModuleDestructor* earlier = entry->earlier;
        entry->destroy(entry->object);
        free(entry);
        entry = earlier;
    }
}
