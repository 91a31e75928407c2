/*
 * Log file library: the INI profile reader and the leveled log writer
 * (qzlog). The writer is off until qzlog_init finds a "Log Level" entry in
 * the profile; then every call at or below that level appends one stamped
 * line to the dated log file. Plain C linkage.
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

/* Copies the value of key in section into output (capacity bytes). */
int GetIniProfileString(const char* section, const char* key, char* output, int capacity,
                        const char* path);
/* The value's leading decimal number (atoi); 0 on any failure. */
int GetIniProfileInt(const char* section, const char* key, const char* path);

/* Log levels. */
#define QZLOG_FATAL 1
#define QZLOG_ERROR 2
#define QZLOG_WARN 3
#define QZLOG_INFO 4
#define QZLOG_DEBUG 5

/* Configures the writer from the profile: the "Log Level" read's result
 * code (0 = on), or -1 when already configured. */
int qzlog_init(const char* section, const char* profilePath);
/* Writes one line when level <= the configured level (0), else -2. */
int qzlog(int level, int flags, const char* format, ...) __attribute__((format(printf, 3, 4)));
int qzvlog(int level, int flags, const char* format, va_list args);
/* Level 0 switches the writer off; otherwise sets file and level. */
int qzlog_initialize(const char* file, int level);

unsigned long GetCurrentProcessId(void);
uint64_t GetCurrentThreadId(void);

#ifdef __cplusplus
}
#endif

#endif
