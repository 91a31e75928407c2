// The leveled log writer. Every line opens, appends to and closes the
// file, so a line has reached the operating system when the call returns
// and no handle outlives it. One mutex keeps lines whole and guards the
// file name, the size rule and the overflow index.
#include "log.h"
#include "log_internal.h"
#include "milliseconds.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <pthread.h>
#include <string>

using namespace qzlog_internal;

namespace {

constexpr char DefaultLogFile[] = "C:\\QZLog.log";
constexpr int kFileCapacity = 128;
constexpr int kMaxSizeCapacity = 64;
constexpr int kLevelCapacity = 16;
// getEnv composes into buffers of this size.
constexpr size_t kEnvCapacity = 128;
// Room for a line's time text, tag and ids.
constexpr size_t kHeadCapacity = kEnvCapacity + 32;

char log_file[kFileCapacity] = "C:\\QZLog.log";
// Read before the lock by every caller's level test.
std::atomic<int> log_level{0};
long log_maxsize = 0;
// Never reset while the process runs: a day's files keep climbing.
int log_index = 0;
bool log_init = false;

pthread_mutex_t logMutex;
pthread_once_t logMutexOnce = PTHREAD_ONCE_INIT;

void CreateLock() {
    pthread_once(&logMutexOnce, [] { pthread_mutex_init(&logMutex, nullptr); });
}

// The first line may come before any set-up call, so the lock makes sure
// it exists.
void Lock() {
    CreateLock();
    pthread_mutex_lock(&logMutex);
}

void Unlock() { pthread_mutex_unlock(&logMutex); }

void copyName(char* target, const char* source) { std::snprintf(target, kFileCapacity, "%s", source); }

std::string formatted(const char* format, va_list args) {
    va_list forLength;
    va_copy(forLength, args);
    const int length = std::vsnprintf(nullptr, 0, format, forLength);
    va_end(forLength);
    if (length <= 0) return std::string();
    std::string text(static_cast<size_t>(length) + 1, '\0');
    va_list forText;
    va_copy(forText, args);
    std::vsnprintf(text.data(), text.size(), format, forText);
    va_end(forText);
    text.resize(static_cast<size_t>(length));
    return text;
}

// A day's files at most: the current one and the nine before it. Without
// a cap, a flood of logged requests fills the disk.
constexpr int kKeptFiles = 10;
// The file the last move to a new file deleted, for the caller to report
// once the lock is released (reporting goes to the console, which writes
// to this log again).
std::string removedFile;
void (*removalNotice)(const char* path) = nullptr;

void removeRolledOff(const struct tm& local) {
    const int oldest = log_index - kKeptFiles;
    if (oldest < 0) return;
    const std::string name =
        composeLogFileName(log_file, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, oldest);
    if (removeLogFile(name)) removedFile = name;
}

// The file name of a line written now, after the size rule, and the
// line's time text. Both buffers stay as they are when the local time is
// unknown.
void getEnv(char* path, size_t pathCapacity, char* timeText, size_t timeCapacity) {
    const unsigned long long now = GetMilliseconds();
    const time_t seconds = static_cast<time_t>(now / 1000);
    struct tm local;
    if (localtime_r(&seconds, &local) == nullptr) return;
    formatLineTime(timeText, timeCapacity, local, static_cast<unsigned long>(now % 1000));
    for (;;) {
        const std::string name =
            composeLogFileName(log_file, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, log_index);
        std::snprintf(path, pathCapacity, "%s", name.c_str());
        // A name that shows no index, or loses it to the cut, would be the
        // same file again however far the index climbed.
        if (log_maxsize <= 0 || !namesCarryIndex(log_file) || name.size() >= pathCapacity) return;
        const long size = logFileSize(path);
        if (size < 0 || size <= log_maxsize) return;
        ++log_index;
        removeRolledOff(local);
    }
}

// Writes one line whatever its level; the caller holds the lock. The line
// goes out in one write, so lines of other processes never cut into it.
void vlog(int level, int /*flags*/, const char* format, va_list args) {
    char path[kEnvCapacity] = {0};
    char timeText[kEnvCapacity] = {0};
    getEnv(path, sizeof path, timeText, sizeof timeText);
    const int file = openLogFile(path, true);
    if (file < 0) return;
    char head[kHeadCapacity] = {0};
    formatLineHead(head, sizeof head, timeText, level, GetCurrentProcessId(), GetCurrentThreadId());
    std::string line = head;
    line += visibleMessage(formatted(format != nullptr ? format : "", args));
    line += '\n';
    for (size_t written = 0; written < line.size();) {
        const ssize_t n = write(file, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    close(file);
}

// A bare file name is looked for in the shared temporary folder first,
// then in the writer's own folder at the root.
std::string locateProfile(const char* section, const char* profilePath) {
    if (std::strchr(profilePath, '/') != nullptr || std::strchr(profilePath, '\\') != nullptr)
        return profilePath;
    const std::string shared = std::string("/tmp/") + profilePath;
    char probe[kFileCapacity] = {0};
    if (GetIniProfileString(section, "Log File", probe, sizeof probe, shared.c_str()) == INI_FOUND)
        return shared;
    return std::string("/QZLog/") + profilePath;
}

// The entry's leading number into *number (0 unless found); the read's code.
int readNumber(const char* section, const char* key, int capacity, const char* profile, int* number) {
    std::string text(static_cast<size_t>(capacity), '\0');
    const int code = GetIniProfileString(section, key, text.data(), capacity, profile);
    *number = code == INI_FOUND ? leadingNumber(text.c_str()) : 0;
    return code;
}

// Whether today's log folder exists and is one that others may write to
// (a missing folder drops the lines until it is made).
bool folderIsShared(const char* file) {
    const time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) == nullptr) return false;
    return isSharedLogFolder(
        composeLogFileName(file, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, 0));
}

}  // namespace

extern "C" int qzlog_init(const char* section, const char* profilePath) {
    Lock();
    const bool configured = log_init;
    Unlock();
    if (configured) return QZLOG_ALREADY_CONFIGURED;

    const std::string located = profilePath != nullptr ? locateProfile(section, profilePath) : std::string();
    const char* profile = profilePath != nullptr ? located.c_str() : nullptr;

    char file[kFileCapacity] = {0};
    if (GetIniProfileString(section, "Log File", file, sizeof file, profile) != INI_FOUND)
        copyName(file, DefaultLogFile);
    int maxsize = 0;
    readNumber(section, "Log MaxSize", kMaxSizeCapacity, profile, &maxsize);
    int level = 0;
    const int code = readNumber(section, "Log Level", kLevelCapacity, profile, &level);

    if (code == INI_FOUND && folderIsShared(file)) return QZLOG_FOLDER_NOT_PRIVATE;

    Lock();
    copyName(log_file, file);
    log_maxsize = maxsize;
    log_level = level;
    log_init = code == INI_FOUND;
    Unlock();

    if (code == INI_FOUND) qzlog(level, 0, "Log Enable '%s'", profile);
    return code;
}

extern "C" int qzlog_wants(int level) { return level <= log_level; }

extern "C" int qzvlog(int level, int flags, const char* format, va_list args) {
    if (!qzlog_wants(level)) return QZLOG_FILTERED;
    Lock();
    vlog(level, flags, format, args);
    std::string removed;
    removed.swap(removedFile);
    void (*notice)(const char*) = removalNotice;
    Unlock();
    if (!removed.empty() && notice != nullptr) notice(removed.c_str());
    return 0;
}

extern "C" void qzlog_setRemovalNotice(void (*notice)(const char* path)) {
    Lock();
    removalNotice = notice;
    Unlock();
}

extern "C" int qzlog(int level, int flags, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = qzvlog(level, flags, format, args);
    va_end(args);
    return result;
}

extern "C" int qzlog_initialize(const char* file, int level) {
    Lock();
    if (level == 0) {
        log_level = 0;
        log_init = false;
    } else if (file != nullptr) {
        copyName(log_file, file);
        log_level = level;
        log_init = true;
    }
    Unlock();
    return 0;
}
