/*
 * Platform layer: the few operating-system services the service needs that
 * differ between macOS and this build's host. Each function here stands in
 * for one macOS interface, with the behaviour the rest of the system expects.
 * Called by the utilities (executable folder), the log writer (thread ids),
 * the service's admission checks (console user), its listeners (the owner
 * of a connecting socket, who holds a taken port) and the adapter loader
 * (letter case in adapter paths). Plain C linkage.
 */
#ifndef KORVIDANE_PLATFORM_H
#define KORVIDANE_PLATFORM_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

struct sockaddr;

#ifdef __cplusplus
extern "C" {
#endif

/* Full path of the running executable, NUL-terminated, into buffer of *size
 * bytes. Returns 0 on success; -1 when *size bytes are too few (or buffer is
 * null), with *size set to the room needed; -1 with *size unchanged for a
 * null size or when the system cannot tell the path. */
int platform_executablePath(char* buffer, uint32_t* size);

/* Numeric id of the calling thread (the kernel's thread id). */
uint64_t platform_threadId(void);

/* Id of the user logged in at the console: true with *uid set, or false
 * when there is none (no seat, no active session), on any error, and for a
 * null uid. The answer is kept until logind's seat folder changes, so it is
 * cheap enough to ask on every request. */
bool platform_consoleUserId(uid_t* uid);

/* The target's file system ignores letter case in names. The path of
 * relative (elements separated by "/") below the folder base, spelled as the
 * file system spells it, into buffer of capacity bytes: each element is the
 * entry of that spelling when there is one, else the one entry that equals
 * it without regard to ASCII letter case. False, with buffer emptied, when an
 * element has no such entry or several, or the path does not fit. */
bool platform_resolvePathIgnoringCase(const char* base, const char* relative, char* buffer, size_t capacity);

/* Owner of the TCP socket of this machine whose own end is `own` and whose
 * peer is `peer` (both IPv4 or both IPv6, ports in network order): true
 * with *uid set; false when there is no such socket, the kernel cannot be
 * asked, or an argument is null or of another family. Callers on several
 * threads take turns; the process keeps one netlink socket open for it. */
bool platform_tcpSocketOwner(const struct sockaddr* own, const struct sockaddr* peer, uid_t* uid);

/* Opens that socket now rather than at the first question, so that the
 * process holds the same descriptors from start-up on; false when it cannot
 * be opened (the next question tries again). */
bool platform_prepareTcpSocketOwner(void);

/* Raises the process's soft limit of open descriptors to its hard limit
 * and returns the soft limit in force afterwards (the old one when it
 * could not be raised; 0 when it cannot be read). */
uint64_t platform_raiseOpenFileLimit(void);

/* Who listens on TCP port in this network namespace, for a listener that
 * found it taken: "process PID (COMMAND) of user NAME", or "a process of user
 * NAME" when the process is not one this user may look into, into buffer of
 * capacity bytes. False, with buffer emptied, when nobody listens there or
 * the text does not fit. */
bool platform_portHolder(uint16_t port, char* buffer, size_t capacity);

#ifdef __cplusplus
}
#endif

#endif
