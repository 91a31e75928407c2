/*
 * Log file library: the INI profile reader and the leveled log writer
 * (qzlog). The writer is off until qzlog_init finds a "Log Level" entry in
 * the profile; then every call at or below that level appends one stamped
 * line to the dated log file, only in a folder private to the user. Called by the utilities' log set-up and
 * console mirror, and by the service for the HTTP library's diagnostics.
 * Plain C linkage; nothing here allocates memory for the caller.
 */
#ifndef KORVIDANE_LOG_H
#define KORVIDANE_LOG_H

#include <stdarg.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Profile reader results. */
#define INI_FOUND 0
#define INI_FILE_UNREADABLE 101
#define INI_SECTION_MISSING 102
#define INI_KEY_MISSING 103

/* Copies the value of key in section into output (capacity bytes,
 * NUL-terminated) and returns INI_FOUND, or a failure code: output is then
 * emptied on INI_KEY_MISSING and left untouched on the others. A null path
 * gives INI_FILE_UNREADABLE; a null key or output or a capacity below 1,
 * INI_KEY_MISSING with output untouched; a capacity of 1 finds nothing. */
int GetIniProfileString(const char* section, const char* key, char* output, int capacity, const char* path);
/* The value's leading decimal number (atoi, held to the range of int);
 * 0 on any failure. */
int GetIniProfileInt(const char* section, const char* key, const char* path);

/* Log levels. */
#define QZLOG_FATAL 1
#define QZLOG_ERROR 2
#define QZLOG_WARN 3
#define QZLOG_INFO 4
#define QZLOG_DEBUG 5

/* Writer results besides 0 and the profile reader's codes. */
#define QZLOG_ALREADY_CONFIGURED (-1)
#define QZLOG_FILTERED (-2)
/* The log file's folder is one that other users may write to. */
#define QZLOG_FOLDER_NOT_PRIVATE 104

/* Configures the writer from the profile: the "Log Level" read's result
 * code (0 = on), QZLOG_FOLDER_NOT_PRIVATE (the writer stays off), or
 * QZLOG_ALREADY_CONFIGURED. A bare file name (no "/" or
 * backslash) is looked for under /tmp, then under /QZLog. */
int qzlog_init(const char* section, const char* profilePath);
/* Writes one line when level <= the configured level and returns 0 (also
 * when the file cannot be written), else QZLOG_FILTERED. flags is unused. */
int qzlog(int level, int flags, const char* format, ...) __attribute__((format(printf, 3, 4)));
/* The same with a prepared argument list. A null format writes an empty
 * message. */
int qzvlog(int level, int flags, const char* format, va_list args);
/* Whether a line of level would be written now: a caller can skip making
 * the arguments of one that qzlog would filter. */
int qzlog_wants(int level);
/* Called, outside the writer's lock, with the name of each old log file
 * the writer deletes to keep a day's files to ten; null for none. */
void qzlog_setRemovalNotice(void (*notice)(const char* path));
/* Level 0 switches the writer off; otherwise a non-null file (127
 * characters kept) and the level configure it. Returns 0. */
int qzlog_initialize(const char* file, int level);

/* The process id and the calling thread's kernel id. */
unsigned long GetCurrentProcessId(void);
uint64_t GetCurrentThreadId(void);

#ifdef __cplusplus
}
#endif

#endif
