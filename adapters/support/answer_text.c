/* Answers built piece by piece, JSON members among them. */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "adapter_support.h"

/* Builds answer texts in a heap buffer that grows as needed and ends in a null after every
   successful append. Allocation failures are recorded in the failed flag, which turns later
   appends into no-ops, so callers can append without checks and learn the outcome from
   adapter_textTake. */
static void grow(AdapterText* text, size_t more) {
    if (text->failed || text->length + more + 1 <= text->size) return;
    /* One byte more than asked is for the final null, and doubling saves reallocations: a first
       append of 1 byte allocates 4. */
    size_t size = (text->length + more + 1) * 2;
    char* bytes = realloc(text->bytes, size);
    if (bytes == NULL) {
        text->failed = 1;
        return;
    }
    text->bytes = bytes;
    text->size = size;
}

static void appendBytes(AdapterText* text, const char* bytes, size_t length) {
    grow(text, length);
    if (text->failed) return;
    memcpy(text->bytes + text->length, bytes, length);
    text->length += length;
    text->bytes[text->length] = '\0';
}

void adapter_textAppend(AdapterText* text, const char* format, ...) {
    va_list args;
    va_start(args, format);
    /* This pass only measures. It uses up args, so va_start runs again before the text is written. */
    int length = vsnprintf(NULL, 0, format, args);
    va_end(args);
    if (length < 0) text->failed = 1;
    grow(text, length < 0 ? 0 : (size_t)length);
    if (text->failed) return;
    va_start(args, format);
    vsnprintf(text->bytes + text->length, (size_t)length + 1, format, args);
    va_end(args);
    text->length += (size_t)length;
}

void adapter_textString(AdapterText* text, const char* value) {
    appendBytes(text, "\"", 1);
    /* Read as unsigned so that UTF-8 bytes from 0x80 up are copied as they are and do not pass for
       control characters. */
    for (const unsigned char* p = (const unsigned char*)(value != NULL ? value : ""); *p != '\0'; ++p) {
        if (*p == '"' || *p == '\\')
            adapter_textAppend(text, "\\%c", *p);
        else if (*p < 0x20)
            adapter_textAppend(text, "\\u%04x", *p);
        else
            appendBytes(text, (const char*)p, 1);
    }
    appendBytes(text, "\"", 1);
}

void adapter_textMember(AdapterText* text, const char* name, const char* value) {
    if (text->length > 0 && text->bytes[text->length - 1] != '{' && text->bytes[text->length - 1] != '[')
        appendBytes(text, ", ", 2);
    adapter_textString(text, name);
    appendBytes(text, ": ", 2);
    adapter_textString(text, value);
}

char* adapter_textTake(AdapterText* text) {
    char* bytes = text->failed ? NULL : text->bytes;
    /* A failed realloc leaves the old block allocated, so it is freed here. */
    if (text->failed) free(text->bytes);
    if (bytes == NULL && !text->failed) bytes = calloc(1, 1);
    text->bytes = NULL;
    text->length = text->size = 0;
    text->failed = 0;
    return bytes;
}

char* adapter_errorAnswer(const char* name, const char* message) {
    AdapterText text = {0};
    adapter_textAppend(&text, "{");
    adapter_textMember(&text, "Error", name);
    adapter_textMember(&text, "Message", message);
    adapter_textAppend(&text, "}");
    return adapter_textTake(&text);
}
