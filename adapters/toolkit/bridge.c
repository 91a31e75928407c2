/* Named failures, reader states and APDU hex of the PC/SC bridge. */
#include <pthread.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bridge.h"

/* Lets threads use PC/SC one at a time, and turns its results into what a page reads. A caller
   takes the turn with bridge_enterPcsc and gives it back with bridge_leavePcsc; bridge_callWaiting
   tells whether another thread is queued for it. An error is put into a Failure by bridge_fail or
   bridge_failPcsc where it happens, and bridge_failed later prints it and makes the answer from
   it. The hex helpers carry APDUs between text and bytes. */
static pthread_mutex_t pcscTurn = PTHREAD_MUTEX_INITIALIZER;
static atomic_int callsWaiting;

/* The count goes up before the lock is asked for and down once it is held, so it covers the
   threads still queued and not the holder. The mutex is not recursive: a thread must leave before
   it enters again. */
void bridge_enterPcsc(void) {
    atomic_fetch_add(&callsWaiting, 1);
    pthread_mutex_lock(&pcscTurn);
    atomic_fetch_sub(&callsWaiting, 1);
}

void bridge_leavePcsc(void) { pthread_mutex_unlock(&pcscTurn); }

int bridge_callWaiting(void) { return atomic_load(&callsWaiting) > 0; }

/* name is kept as a pointer, so it must outlive failure; the message is cut to 255 characters. No
   argument may point into failure->message, which is overwritten while the arguments are read. */
void bridge_fail(Failure* failure, const char* name, const char* format, ...) {
    failure->name = name;
    va_list args;
    va_start(args, format);
    vsnprintf(failure->message, sizeof failure->message, format, args);
    va_end(args);
}

typedef struct PcscName {
    LONG result;
    const char* name;
    const char* sentence;
} PcscName;

static const PcscName kPcscNames[] = {
    {SCARD_E_NO_SERVICE, "ServiceNotRunning", "the smart card service (pcscd) is not running"},
    {SCARD_E_SERVICE_STOPPED, "ServiceNotRunning", "the smart card service (pcscd) has stopped"},
    {SCARD_E_NO_READERS_AVAILABLE, "UnknownReader", "no reader is attached"},
    {SCARD_E_UNKNOWN_READER, "UnknownReader", "no such reader"},
    {SCARD_E_READER_UNAVAILABLE, "ConnectionLost", "the reader is gone"},
    {SCARD_E_INVALID_HANDLE, "ConnectionLost", "the connection is gone (the service restarted?)"},
    {SCARD_E_NO_SMARTCARD, "NoCard", "no card in the reader"},
    {SCARD_W_REMOVED_CARD, "CardRemoved", "the card was removed"},
    {SCARD_W_RESET_CARD, "CardReset", "the card was reset by another connection"},
    {SCARD_W_UNRESPONSIVE_CARD, "CardMute", "the card does not answer"},
    {SCARD_W_UNPOWERED_CARD, "CardMute", "the card has no power"},
    {SCARD_E_SHARING_VIOLATION, "ReaderInUse", "another connection holds the card"},
    {SCARD_E_PROTO_MISMATCH, "ProtocolMismatch", "the card does not speak that protocol"},
    {SCARD_E_NOT_TRANSACTED, "NotInTransaction", "no transaction is open"},
    {SCARD_E_INSUFFICIENT_BUFFER, "AnswerTooLong", "the card's answer does not fit"},
    {SCARD_E_UNSUPPORTED_FEATURE, "Unsupported", "the reader does not offer this"},
};

/* A result outside the table becomes PcscError with the library's wording and the code, as
   SCARD_F_UNKNOWN_ERROR does with 0x80100014. */
void bridge_failPcsc(Failure* failure, LONG result, const char* doing) {
    for (size_t i = 0; i < sizeof kPcscNames / sizeof kPcscNames[0]; ++i) {
        if (kPcscNames[i].result != result) continue;
        bridge_fail(failure, kPcscNames[i].name, "%s: %s", doing, kPcscNames[i].sentence);
        return;
    }
    bridge_fail(failure, "PcscError", "%s: %s (0x%08lX)", doing, pcsc_stringify_error(result),
                (unsigned long)result);
}

char* bridge_failed(const char* function, const Failure* failure) {
    AdapterText line = {0};
    adapter_textAppend(&line, "%s: %s", failure->name, failure->message);
    char* value = adapter_textTake(&line);
    AdapterText label = {0};
    adapter_textAppend(&label, "%s: ", function);
    char* message = adapter_textTake(&label);
    KorvidaneAdapter_printErrorLine(message, value);
    free(message);
    free(value);
    return adapter_errorAnswer(failure->name, failure->message);
}

/* Several bits can be set together, so the order of the tests decides: a card that is present and
   in use has both bits and reads as "in use". PRESENT therefore comes last. */
const char* bridge_stateName(DWORD eventState) {
    if (eventState & (SCARD_STATE_UNAVAILABLE | SCARD_STATE_UNKNOWN | SCARD_STATE_IGNORE))
        return "unavailable";
    if (eventState & SCARD_STATE_EMPTY) return "empty";
    if (eventState & SCARD_STATE_MUTE) return "mute";
    if (eventState & SCARD_STATE_EXCLUSIVE) return "exclusive";
    if (eventState & SCARD_STATE_INUSE) return "in use";
    if (eventState & SCARD_STATE_PRESENT) return "present";
    return "unavailable";
}

void bridge_appendHex(AdapterText* text, const unsigned char* bytes, size_t length) {
    for (size_t i = 0; i < length; ++i) adapter_textAppend(text, "%02X", bytes[i]);
}

static int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* On success the caller owns *bytes and frees it. The refusals before the allocation leave *bytes
   as it was, so callers start it at NULL. "00A40400" gives the bytes 00 A4 04 00 and length 4;
   "00A4" is 2 bytes and is refused. */
int bridge_parseApdu(const char* hex, unsigned char** bytes, size_t* length, Failure* failure) {
    size_t digits = strlen(hex);
    if (digits % 2 != 0) {
        bridge_fail(failure, "BadApdu", "an odd number of hex digits");
        return 0;
    }
    if (digits < 8 || digits / 2 > BRIDGE_MOST_APDU_BYTES) {
        bridge_fail(failure, "BadApdu", "an APDU has 4 to %d bytes, this one %zu", BRIDGE_MOST_APDU_BYTES,
                    digits / 2);
        return 0;
    }
    *bytes = malloc(digits / 2);
    if (*bytes == NULL) {
        bridge_fail(failure, "OutOfMemory", "no memory for the APDU");
        return 0;
    }
    for (size_t i = 0; i < digits / 2; ++i) {
        int high = hexValue(hex[2 * i]), low = hexValue(hex[2 * i + 1]);
        if (high < 0 || low < 0) {
            free(*bytes);
            *bytes = NULL;
            /* The place counts from zero: in "00G40400" the bad digit is found at i = 1 and
               reported at 2. */
            bridge_fail(failure, "BadApdu", "a character that is no hex digit at %zu",
                        high < 0 ? 2 * i : 2 * i + 1);
            return 0;
        }
        (*bytes)[i] = (unsigned char)(high << 4 | low);
    }
    *length = digits / 2;
    return 1;
}
