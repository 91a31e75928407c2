/*
 * A minimal adapter written in C against the adapter header: both entry
 * points, reading every member of the map, with answers from malloc.
 */
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "korvidane_adapter.h"

/* Appends text to a malloc'd answer; returns the grown answer or null. */
static char* appendAnswer(char* answer, const char* text) {
    size_t used = answer != NULL ? strlen(answer) : 0;
    char* grown = realloc(answer, used + strlen(text) + 1);
    if (grown == NULL) {
        free(answer);
        return NULL;
    }
    memcpy(grown + used, text, strlen(text) + 1);
    return grown;
}

/* "name|count|key=value;key=[n bytes];...|json_text" */
char* callJsonMapMethod(const KorvidaneJsonMap* map, const char* functionName) {
    char number[32];
    uint64_t i;
    char* answer = appendAnswer(NULL, functionName);
    snprintf(number, sizeof number, "|%llu|", (unsigned long long)map->count);
    answer = appendAnswer(answer, number);
    for (i = 0; answer != NULL && i < map->count && i < KORVIDANE_JSON_MAP_UNITS; ++i) {
        const KorvidaneJsonUnit* unit = &map->units[i];
        answer = appendAnswer(answer, unit->key);
        if (unit->value != NULL) {
            answer = appendAnswer(answer, "=");
            answer = answer != NULL ? appendAnswer(answer, unit->value) : NULL;
        } else if (unit->binary != NULL) {
            snprintf(number, sizeof number, "=[%llu bytes]", (unsigned long long)unit->binary_length);
            answer = answer != NULL ? appendAnswer(answer, number) : NULL;
        }
        answer = answer != NULL ? appendAnswer(answer, ";") : NULL;
    }
    if (answer != NULL) answer = appendAnswer(answer, "|");
    if (answer != NULL) answer = appendAnswer(answer, map->json_text != NULL ? map->json_text : "(none)");
    return answer;
}

/* The request text back, or "(none)" for a request the service built. */
char* callMethod(const char* jsonText) { return appendAnswer(NULL, jsonText != NULL ? jsonText : "(none)"); }

/* The entry points as the service sees them after looking them up. */
callJsonMapMethodFunc korvidaneSampleJsonMapEntry(void) { return callJsonMapMethod; }
callMethodFunc korvidaneSampleTextEntry(void) { return callMethod; }

/* The records' layout as a C compiler lays them out, for comparison. */
void korvidaneSampleLayout(size_t layout[8]) {
    layout[0] = sizeof(KorvidaneJsonUnit);
    layout[1] = offsetof(KorvidaneJsonUnit, value);
    layout[2] = offsetof(KorvidaneJsonUnit, binary);
    layout[3] = offsetof(KorvidaneJsonUnit, binary_length);
    layout[4] = sizeof(KorvidaneJsonMap);
    layout[5] = offsetof(KorvidaneJsonMap, json_text);
    layout[6] = offsetof(KorvidaneJsonMap, count);
    layout[7] = offsetof(KorvidaneJsonUnit, key);
}
