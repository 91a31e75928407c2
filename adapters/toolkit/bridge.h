/*
 * Pieces of the PC/SC bridge shared between its files: named failures, the
 * reader states pages see, and APDUs in hex.
 */
#ifndef KORVIDANE_TOOLKIT_BRIDGE_H
#define KORVIDANE_TOOLKIT_BRIDGE_H

#include <stddef.h>
#include <winscard.h>

#include "adapter_support.h"

/* A failure for the page: a fixed name and a sentence for people. */
typedef struct Failure {
    const char* name;
    char message[256];
} Failure;

/* Sets failure from a PC/SC result; doing says what was being tried. */
void bridge_failPcsc(Failure* failure, LONG result, const char* doing);
void bridge_fail(Failure* failure, const char* name, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
/* The answer {"Error": name, "Message": message}, after an error line on
 * the console naming function. */
char* bridge_failed(const char* function, const Failure* failure);

/* "empty", "present", "in use", "exclusive", "mute" or "unavailable". */
const char* bridge_stateName(DWORD eventState);
/* Appends bytes as upper-case hex digits. */
void bridge_appendHex(AdapterText* text, const unsigned char* bytes, size_t length);

/* The longest command APDU: extended length with 65,536 data bytes. */
#define BRIDGE_MOST_APDU_BYTES 65544
/* Decodes an APDU written in hex digits into a new buffer; 0 and failure
 * "BadApdu" for odd, foreign, too short or too long input. */
int bridge_parseApdu(const char* hex, unsigned char** bytes, size_t* length, Failure* failure);

#endif
