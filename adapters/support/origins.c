/*
 * The origins file beside an installed adapter: which sites may unlock it.
 * The operator edits it; the adapter reads it at every unlock, so an edit
 * applies to the next session without a restart.
 */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "adapter_support.h"
#include "support_internal.h"

/* Far beyond any list an operator keeps by hand. */
#define LARGEST_ORIGINS_FILE (64 * 1024)

/* The folder of the running service executable. The adapter cannot use its
 * own file's place: it runs from a working copy in the copy folder. */
static char* executableFolder(void) {
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return NULL;
    path[length] = '\0';
    char* slash = strrchr(path, '/');
    if (slash == NULL) return NULL;
    *slash = '\0';
    return adapter_answer("%s", path);
}

char* KorvidaneAdapter_originsPath(const char* folder, const char* name) {
    if (folder == NULL || name == NULL) return NULL;
    char* executable = executableFolder();
    if (executable == NULL) return NULL;
    char* path = adapter_answer("%s/%s/%s.origins", executable, folder, name);
    free(executable);
    return path;
}

static void refuseAll(const char* reason, const char* path) {
    char* value = adapter_answer("%s (%s)", path, reason);
    KorvidaneAdapter_printErrorLine("Origins file unusable, every origin refused: ",
                                    value != NULL ? value : path);
    free(value);
}

/* Another account that could write the list could let any site in. */
static const char* unsafeReason(const struct stat* status) {
    if (!S_ISREG(status->st_mode)) return "not a regular file";
    if (status->st_mode & (S_IWGRP | S_IWOTH)) return "writable by other accounts";
    if (status->st_uid != 0 && status->st_uid != geteuid()) return "owned by another account";
    if (status->st_size > LARGEST_ORIGINS_FILE) return "larger than 64 KiB";
    return NULL;
}

/* The whole file as a text, or NULL after the refusal line. */
static char* readOrigins(const char* path) {
    int descriptor = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) {
        refuseAll(strerror(errno), path);
        return NULL;
    }
    struct stat status;
    const char* reason = fstat(descriptor, &status) != 0 ? strerror(errno) : unsafeReason(&status);
    char* text = NULL;
    if (reason == NULL) {
        text = calloc(1, (size_t)status.st_size + 1);
        ssize_t got = text != NULL ? read(descriptor, text, (size_t)status.st_size) : -1;
        if (got != status.st_size) reason = text == NULL ? "out of memory" : "short read";
    }
    close(descriptor);
    if (reason == NULL) return text;
    free(text);
    refuseAll(reason, path);
    return NULL;
}

static int isSkipped(const char* line) {
    line += strspn(line, " \t\r\v\f");
    return *line == '\0' || *line == '#';
}

int KorvidaneAdapter_isOriginListed(const char* path, const char* origin) {
    if (path == NULL || origin == NULL) {
        KorvidaneAdapter_printErrorLine("Origins file unusable, every origin refused: ", path);
        return 0;
    }
    char* text = readOrigins(path);
    if (text == NULL) return 0;
    int listed = 0;
    char* rest = text;
    for (char* line = strsep(&rest, "\n"); line != NULL && !listed; line = strsep(&rest, "\n")) {
        if (!isSkipped(line)) listed = adapter_matchesPattern(line, origin);
    }
    free(text);
    return listed;
}

char* KorvidaneAdapter_unlockAnswer(const char* folder, const char* name, const char* origin) {
    char* path = KorvidaneAdapter_originsPath(folder, name);
    if (path == NULL) KorvidaneAdapter_printErrorLine("Origins file not found, every origin refused: ", name);
    int listed = path != NULL && KorvidaneAdapter_isOriginListed(path, origin);
    free(path);
    if (listed) {
        KorvidaneAdapter_printLine("Origin listed: ", origin);
        return adapter_answer("0");
    }
    KorvidaneAdapter_printWarningLine("Origin not listed: ", origin);
    return adapter_answer("Origin not listed in %s/%s.origins", folder, name);
}
