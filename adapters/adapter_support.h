/*
 * Helpers of the demo adapters: reading a member of the map or of the JSON
 * text the service passes in, the origins the demo adapters serve, and
 * answers allocated as the service expects (it frees them with free()).
 */
#ifndef KORVIDANE_ADAPTER_SUPPORT_H
#define KORVIDANE_ADAPTER_SUPPORT_H

#include "korvidane_adapter.h"

/* A new copy of the text value of key (letter case ignored) in map; NULL
 * when there is none or memory runs out. The caller frees it. */
char* adapter_mapValue(const KorvidaneJsonMap* map, const char* key);
/* The same for a flat JSON object of string members, escapes undone; NULL
 * also for a NULL or malformed text. */
char* adapter_textValue(const char* jsonText, const char* key);
/* Non-zero when origin (scheme://host[:port][/...]) names the host
 * localhost or 127.0.0.1. */
int adapter_isLocalOrigin(const char* origin);
/* A new answer holding text (printf format and its arguments); NULL when
 * memory runs out. */
char* adapter_answer(const char* format, ...) __attribute__((format(printf, 1, 2)));

#endif
