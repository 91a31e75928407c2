/* Members of a call as sent, answers, and the entry points' bodies. */
#include "adapter_support.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

/* Reads string members from the two forms in which a call arrives, a map or a flat JSON text, and
   hands either form to an adapter's answer function. The entry bodies wrap the call in an
   AdapterRequest with one side NULL, by which adapter_requestValue picks the reader. The JSON
   reader walks the object from the start through readString and unescape and stops at the first
   matching key. Values and answers are malloc'd texts that pass to the caller. */
char* adapter_answer(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int length = vsnprintf(NULL, 0, format, args);
    va_end(args);
    if (length < 0) return NULL;
    char* text = malloc((size_t)length + 1);
    if (text == NULL) return NULL;
    va_start(args, format);
    vsnprintf(text, (size_t)length + 1, format, args);
    va_end(args);
    return text;
}

char* adapter_mapValue(const KorvidaneJsonMap* map, const char* key) {
    if (map == NULL || key == NULL) return NULL;
    for (uint64_t i = 0; i < map->count && i < KORVIDANE_JSON_MAP_UNITS; ++i) {
        const KorvidaneJsonUnit* unit = &map->units[i];
        /* Units with a NULL key or value are passed over, so a later unit of the same name can
           still match. Copying through "%s" keeps percent signs in the value from being read as
           formats. */
        if (unit->key != NULL && unit->value != NULL && strcasecmp(unit->key, key) == 0)
            return adapter_answer("%s", unit->value);
    }
    return NULL;
}

static const char* skipBlanks(const char* p) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    return p;
}

static int hexDigit(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

/* The character of the escape at p (after the backslash); advances p. */
static int unescape(const char** p) {
    char ch = *(*p)++;
    switch (ch) {
    case 'n':
        return '\n';
    case 'r':
        return '\r';
    case 't':
        return '\t';
    case 'b':
        return '\b';
    case 'f':
        return '\f';
    case 'u': {
        int value = 0;
        for (int i = 0; i < 4; ++i) {
            /* The text's final null is no hex digit, so a cut-off escape fails here before reading
               further. */
            int digit = hexDigit(**p);
            if (digit < 0) return -1;
            value = value * 16 + digit;
            ++*p;
        }
        /* Only ASCII survives: 0041 gives 65, the letter A, while 00e9 gives 233 and becomes a
           question mark. */
        return value < 0x80 ? value : '?';
    }
    case '\0':
        return -1;
    default:
        return ch;
    }
}

/* Reads the string that starts at p (its opening quote) into out, which has
 * room for the whole text; returns the position after the closing quote, or
 * NULL for a malformed string. */
static const char* readString(const char* p, char* out) {
    if (*p++ != '"') return NULL;
    size_t length = 0;
    while (*p != '"') {
        /* The cast keeps bytes from 0x80 up positive, leaving negative values to mean a failed
           escape. */
        int ch = (unsigned char)*p++;
        if (ch == '\0') return NULL;
        if (ch == '\\') ch = unescape(&p);
        if (ch < 0) return NULL;
        out[length++] = (char)ch;
    }
    out[length] = '\0';
    return p + 1;
}

char* adapter_textValue(const char* jsonText, const char* key) {
    if (jsonText == NULL || key == NULL) return NULL;
    /* A decoded string is never longer than its source, so the length of the whole text is room
       enough for any name or value in it. */
    size_t room = strlen(jsonText) + 1;
    char* name = malloc(room);
    char* value = malloc(room);
    const char* p = skipBlanks(jsonText);
    int found = 0;
    if (name != NULL && value != NULL && *p == '{') {
        p = skipBlanks(p + 1);
        while (p != NULL && *p == '"') {
            p = readString(p, name);
            if (p == NULL || *(p = skipBlanks(p)) != ':') break;
            /* A value that is not a string ends the search: in {"a": 1, "b": "x"}, b is not found.
               Text after a match is not looked at. */
            p = readString(skipBlanks(p + 1), value);
            if (p == NULL) break;
            if (strcasecmp(name, key) == 0) {
                found = 1;
                break;
            }
            p = skipBlanks(p);
            if (*p != ',') break;
            p = skipBlanks(p + 1);
        }
    }
    free(name);
    if (found) return value;
    free(value);
    return NULL;
}

int adapter_isLocalOrigin(const char* origin) {
    if (origin == NULL) return 0;
    const char* host = strstr(origin, "://");
    if (host == NULL) return 0;
    host += 3;
    size_t length = strcspn(host, ":/");
    return (length == 9 && strncasecmp(host, "localhost", 9) == 0) ||
           (length == 9 && strncmp(host, "127.0.0.1", 9) == 0);
}

char* adapter_requestValue(const AdapterRequest* request, const char* key) {
    return request->map != NULL ? adapter_mapValue(request->map, key) : adapter_textValue(request->text, key);
}

char* adapter_answerMapCall(const KorvidaneJsonMap* map, const char* functionName, AdapterAnswer answer) {
    AdapterRequest request = {map, NULL};
    return answer(&request, functionName);
}

char* adapter_answerTextCall(const char* jsonText, AdapterAnswer answer) {
    AdapterRequest request = {NULL, jsonText};
    char* functionName = adapter_textValue(jsonText, "FunctionName");
    char* result = answer(&request, functionName);
    /* The name is freed once answer returns, so answer must not keep the pointer. */
    free(functionName);
    return result;
}
