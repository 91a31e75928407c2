/*
 * Adapters for the session tests, one source built into several modules
 * that misbehave in the ways an adapter can:
 *   TEST_MAP_ENTRY / TEST_TEXT_ENTRY  which entry points are exported;
 *   TEST_UNLOCK_ANSWER                the answer to the unlock ("0" accepts);
 *   TEST_VERSION_ANSWER               the answer to the version request;
 *   TEST_NULL_ANSWERS                 every answer is NULL;
 *   TEST_NULL_PAGE_ANSWERS            answers to page functions are NULL;
 *   TEST_LONG_UNLOCK_ANSWER           the unlock refuses with a long text;
 *   TEST_CRASH_IN_LOAD                loading the module ends the process with
 *                                     SIGSEGV (in its initialiser);
 *   TEST_CRASH_IN_UNLOCK              the unlock ends the process with SIGSEGV;
 *   TEST_CRASH_IN_PAGE                page functions end the process with SIGSEGV;
 *   TEST_SLOW_PAGE_MILLISECONDS       page functions take this long;
 *   TEST_NEEDS_HELPER                 page functions answer through the
 *                                     helper library (test_adapter_helper.c).
 * Page functions answer "calls=<n>", n counting this instance's page calls;
 * "Long" answers TEST_LONG_ANSWER_LENGTH (by default 100000) characters "x".
 * When KORVIDANE_TEST_ADAPTER_LOG names a file, every text the text entry
 * point receives is appended to it, one per line. When
 * KORVIDANE_TEST_ADAPTER_GATE names a pipe, a page function waits inside the
 * adapter until one byte comes through it.
 */
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <unistd.h>

#include "korvidane_adapter.h"

#ifdef TEST_NEEDS_HELPER
unsigned long testAdapterHelperCount(unsigned long* calls);
#endif

#if defined(TEST_MAP_ENTRY) || defined(TEST_TEXT_ENTRY)
#ifndef TEST_LONG_ANSWER_LENGTH
#define TEST_LONG_ANSWER_LENGTH 100000
#endif

static unsigned long pageCalls;

static char* copy(const char* text) {
#ifdef TEST_NULL_ANSWERS
    (void)text;
    return NULL;
#else
    char* answer = malloc(strlen(text) + 1);
    if (answer != NULL) strcpy(answer, text);
    return answer;
#endif
}

static void passGate(void) {
    const char* path = getenv("KORVIDANE_TEST_ADAPTER_GATE");
    if (path == NULL) return;
    int gate = open(path, O_RDONLY);
    if (gate < 0) return;
    char byte;
    if (read(gate, &byte, 1) < 0) byte = 0;
    close(gate);
}

static char* longAnswer(void) {
    char* text = calloc(TEST_LONG_ANSWER_LENGTH + 1, 1);
    if (text != NULL) memset(text, 'x', TEST_LONG_ANSWER_LENGTH);
    return text;
}

static char* unlockAnswer(void) {
#if defined(TEST_CRASH_IN_UNLOCK)
    raise(SIGSEGV);
#endif
#if defined(TEST_LONG_UNLOCK_ANSWER)
    return longAnswer();
#else
    return copy(TEST_UNLOCK_ANSWER);
#endif
}

static char* answer(const char* functionName) {
    if (strcmp(functionName, "Korvidane_Unlock") == 0) return unlockAnswer();
    if (strcmp(functionName, "Korvidane_GetVersion") == 0) return copy(TEST_VERSION_ANSWER);
    if (strcmp(functionName, "Korvidane_Release") == 0) return copy("0");
    passGate();
#if defined(TEST_CRASH_IN_PAGE)
    raise(SIGSEGV);
#endif
#ifdef TEST_SLOW_PAGE_MILLISECONDS
    usleep(TEST_SLOW_PAGE_MILLISECONDS * 1000u);
#endif
    if (strcmp(functionName, "Long") == 0) return longAnswer();
    char count[32];
#ifdef TEST_NEEDS_HELPER
    snprintf(count, sizeof count, "calls=%lu", testAdapterHelperCount(&pageCalls));
#else
    snprintf(count, sizeof count, "calls=%lu", ++pageCalls);
#endif
#ifdef TEST_NULL_PAGE_ANSWERS
    return NULL;
#else
    return copy(count);
#endif
}
#endif

#ifdef TEST_MAP_ENTRY
char* callJsonMapMethod(const KorvidaneJsonMap* map, const char* functionName) {
    (void)map;
    return answer(functionName);
}
#endif

#ifdef TEST_TEXT_ENTRY
static void record(const char* jsonText) {
    const char* path = getenv("KORVIDANE_TEST_ADAPTER_LOG");
    if (path == NULL) return;
    FILE* log = fopen(path, "a");
    if (log == NULL) return;
    fprintf(log, "%s\n", jsonText != NULL ? jsonText : "(null)");
    fclose(log);
}

/* The service's own requests name their function in "functionname", pages
 * in "FunctionName"; a plain search finds either for these tests. */
static const char* functionOf(const char* jsonText) {
    static const char* const names[] = {"Korvidane_Unlock", "Korvidane_GetVersion", "Korvidane_Release"};
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
        if (jsonText != NULL && strstr(jsonText, names[i]) != NULL) return names[i];
    }
    return "page";
}

char* callMethod(const char* jsonText) {
    record(jsonText);
    return answer(functionOf(jsonText));
}
#endif

#ifdef TEST_CRASH_IN_LOAD
__attribute__((constructor)) static void crashWhenLoaded(void) { raise(SIGSEGV); }
#endif

#if !defined(TEST_MAP_ENTRY) && !defined(TEST_TEXT_ENTRY)
/* Something to export, so that only the entry points are missing. */
int korvidaneTestAdapterWithoutEntryPoints(void) { return 1; }
#endif
