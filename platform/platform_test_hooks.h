/*
 * Test hooks of the platform layer: the system sources that tests replace,
 * for the platform's own tests and those of the modules above it. The
 * service never calls them, so nothing outside the program can redirect
 * them. Plain C linkage.
 */
#ifndef KORVIDANE_PLATFORM_TEST_HOOKS_H
#define KORVIDANE_PLATFORM_TEST_HOOKS_H

#include "platform.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Where platform_consoleUserId gets its answer; tests substitute it. */
typedef bool (*PlatformConsoleUserSource)(uid_t* uid);
/* Replaces the source (null restores the system's) and returns the one it
 * replaced, which may be the system's own and can be passed back. */
PlatformConsoleUserSource platform_setConsoleUserSource(PlatformConsoleUserSource source);

/* The folder whose changes make platform_consoleUserId ask its source again
 * (null restores the system's seat folder). Either replacement forgets the
 * kept answer. */
void platform_setConsoleUserFolder(const char* folder);

#ifdef __cplusplus
}
#endif

#endif
