/*
 * CardReader: a simulated web-ATM card reader. It serves pages on this
 * machine only (localhost or 127.0.0.1, any scheme and port), lists two
 * readers, reads the inserted card's account data, verifies the card's PIN
 * with a lock-out after three wrong tries, and can wait a given time (for a
 * page that runs its call on the service's main thread).
 *
 * Every session loads its own copy of this library, so the PIN tries and
 * the lock-out below are per session.
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include "adapter_support.h"

#define CARD_PIN "1234"
#define MOST_WRONG_PINS 3
#define LONGEST_WAIT_MS 60000

static int wrongPins;

static char* unlock(const AdapterRequest* request) {
    char* origin = adapter_requestValue(request, "url");
    char* answer = adapter_isLocalOrigin(origin)
                       ? adapter_answer("0")
                       : adapter_answer("CardReader serves pages of this machine only");
    free(origin);
    return answer;
}

static char* verifyPin(const AdapterRequest* request) {
    if (wrongPins >= MOST_WRONG_PINS) return adapter_answer("Card locked");
    char* pin = adapter_requestValue(request, "Pin");
    if (pin == NULL) return adapter_answer("Pin missing");
    int right = strcmp(pin, CARD_PIN) == 0;
    free(pin);
    if (right) {
        wrongPins = 0;
        return adapter_answer("PIN verified");
    }
    if (++wrongPins >= MOST_WRONG_PINS) return adapter_answer("Card locked");
    int left = MOST_WRONG_PINS - wrongPins;
    return adapter_answer("PIN wrong, %d %s left", left, left == 1 ? "try" : "tries");
}

static char* waitFor(const AdapterRequest* request) {
    char* text = adapter_requestValue(request, "Milliseconds");
    char* end = NULL;
    long milliseconds = text != NULL ? strtol(text, &end, 10) : -1;
    int wellFormed = text != NULL && end != text && *end == '\0';
    free(text);
    if (!wellFormed || milliseconds < 0 || milliseconds > LONGEST_WAIT_MS)
        return adapter_answer("Milliseconds must be 0 to %d", LONGEST_WAIT_MS);
    struct timespec left = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {}
    return adapter_answer("Waited %ld ms", milliseconds);
}

static char* answer(const AdapterRequest* request, const char* functionName) {
    if (functionName == NULL) return adapter_answer("Function name missing");
    if (strcmp(functionName, "Korvidane_Unlock") == 0) return unlock(request);
    if (strcmp(functionName, "Korvidane_GetVersion") == 0) return adapter_answer("2.1.0.7");
    if (strcmp(functionName, "Korvidane_Release") == 0) {
        wrongPins = 0;
        return adapter_answer("0");
    }
    if (strcasecmp(functionName, "ListReaders") == 0)
        return adapter_answer("Korvidane Virtual Reader 1\nKorvidane Virtual Reader 2");
    if (strcasecmp(functionName, "ReadCard") == 0)
        return adapter_answer(
            "{\"Bank\": \"822\", \"Account\": \"00012345678901\", \"Holder\": \"TEST CARD\"}");
    if (strcasecmp(functionName, "VerifyPin") == 0) return verifyPin(request);
    if (strcasecmp(functionName, "Wait") == 0) return waitFor(request);
    return adapter_answer("Unknown function: %s", functionName);
}

char* callJsonMapMethod(const KorvidaneJsonMap* map, const char* functionName) {
    return adapter_answerMapCall(map, functionName, answer);
}

char* callMethod(const char* jsonText) { return adapter_answerTextCall(jsonText, answer); }
