/*
 * CardReader: the web-ATM bank card reader on PC/SC. It lists the readers,
 * tells their state at once (pages poll it while they wait for a card),
 * reads a chip bank card's own data and checks its offline PIN.
 *
 * Every call opens its own PC/SC context and card connection and closes
 * them before answering: nothing waits on a card or a person, a restarted
 * pcscd is used by the next call, and release has nothing to stop. The card
 * calls run on a thread of their own for a bounded time (card_job.h), as
 * another program's transaction makes pcsc-lite wait.
 */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "adapter_support.h"
#include "card_channel.h"
#include "card_job.h"
#include "emv.h"

#define VERSION "3.0.0.0"
/* How long a card call may wait for the reader and the card. */
#define CARD_CALL_MILLISECONDS 5000

/* What "ReaderState" answered last in this session, to count changes. */
static char* lastState;
static unsigned long stateChanges;

static char* failed(const char* function, const CardFailure* failure) {
    char line[128];
    snprintf(line, sizeof line, "%s %s: ", function, failure->name);
    KorvidaneAdapter_printErrorLine(line, failure->message);
    return adapter_errorAnswer(failure->name, failure->message);
}

static char* failedWith(const char* function, const char* name, const char* message) {
    CardFailure failure;
    cardChannel_failWith(&failure, name, "%s", message);
    return failed(function, &failure);
}

/* The sites this adapter serves are those of its origins file. */
static char* unlock(const AdapterRequest* request) {
    KorvidaneAdapter_setConsoleName("WEBATM/CardReader");
    char* origin = adapter_requestValue(request, "url");
    char* verdict = KorvidaneAdapter_unlockAnswer("WEBATM", "CardReader", origin != NULL ? origin : "");
    free(origin);
    if (verdict == NULL || strcmp(verdict, "0") == 0) return verdict;
    char* refusal = failedWith("Unlock", "Refused", verdict);
    free(verdict);
    return refusal;
}

static char* listReaders(void) {
    CardChannel channel;
    CardFailure failure;
    char* names = cardChannel_open(&channel, &failure) ? cardChannel_readers(&channel, &failure) : NULL;
    cardChannel_close(&channel);
    if (names == NULL) return failed("ListReaders", &failure);
    AdapterText text = {0};
    for (const char* name = names; *name != '\0'; name += strlen(name) + 1) {
        if (text.length > 0) adapter_textAppend(&text, "\n");
        adapter_textAppend(&text, "%s", name);
    }
    free(names);
    return adapter_textTake(&text);
}

static const char* stateName(DWORD state) {
    if (state & (SCARD_STATE_UNAVAILABLE | SCARD_STATE_UNKNOWN | SCARD_STATE_IGNORE)) return "Unavailable";
    if (state & SCARD_STATE_EMPTY) return "Empty";
    if (state & SCARD_STATE_MUTE) return "Mute";
    if (state & SCARD_STATE_EXCLUSIVE) return "InUse";
    if (state & SCARD_STATE_PRESENT) return "Present";
    return "Unavailable";
}

/* The readers as JSON, and in key each reader's state with pcscd's event
 * count, which moves even when a card went in and out between two calls. */
static int readerStates(CardChannel* channel, AdapterText* readers, AdapterText* key, CardFailure* failure) {
    char* names = cardChannel_readers(channel, failure);
    if (names == NULL) return failure->name == NULL || strcmp(failure->name, "NoReader") == 0;
    int ok = 1;
    for (const char* name = names; *name != '\0' && ok; name += strlen(name) + 1) {
        DWORD state = 0;
        ok = cardChannel_readerState(channel, name, &state, failure);
        if (!ok) break;
        adapter_textAppend(readers, "%s", readers->length > 1 ? ", {" : "{");
        adapter_textMember(readers, "Name", name);
        adapter_textMember(readers, "State", stateName(state));
        adapter_textAppend(readers, "}");
        adapter_textAppend(key, "%s|%lx|", name, (unsigned long)state);
    }
    free(names);
    return ok;
}

static char* readerState(void) {
    CardChannel channel;
    CardFailure failure = {NULL, ""};
    AdapterText readers = {0};
    AdapterText key = {0};
    adapter_textAppend(&readers, "[");
    int ok = cardChannel_open(&channel, &failure) && readerStates(&channel, &readers, &key, &failure);
    cardChannel_close(&channel);
    adapter_textAppend(&readers, "]");
    char* readersText = adapter_textTake(&readers);
    char* keyText = adapter_textTake(&key);
    if (!ok || readersText == NULL || keyText == NULL) {
        free(readersText);
        free(keyText);
        if (ok) cardChannel_failWith(&failure, "ReaderError", "Out of memory");
        return failed("ReaderState", &failure);
    }
    if (lastState == NULL || strcmp(lastState, keyText) != 0) {
        ++stateChanges;
        free(lastState);
        lastState = keyText;
    } else
        free(keyText);
    char* answer = adapter_answer("{\"Change\": \"%lu\", \"Readers\": %s}", stateChanges, readersText);
    free(readersText);
    return answer;
}

/* The reader a page named, checked; *reader NULL when it named none. */
static int namedReader(const AdapterRequest* request, char** reader, const char* function, char** refusal) {
    *reader = adapter_requestValue(request, "Reader");
    if (*reader == NULL || strlen(*reader) < CARD_READER_NAME_BYTES) return 1;
    free(*reader);
    *reader = NULL;
    *refusal = failedWith(function, "BadInput", "Reader names are shorter than 256 bytes");
    return 0;
}

/* One call's work with the card. */
typedef struct Transaction {
    CardChannel channel;
    CardFailure failure;
    EmvApplication application;
    unsigned char afl[252];
    size_t aflLength;
} Transaction;

/* Connects to the card, selects its payment application and gets its
 * processing options, as every payment transaction starts; nothing is sent
 * once the page's call has stopped waiting. */
static int startTransaction(CardJob* job, const char* reader, Transaction* transaction) {
    CardChannel* channel = &transaction->channel;
    CardFailure* failure = &transaction->failure;
    if (!cardChannel_open(channel, failure) || !cardChannel_connect(channel, reader, failure)) return 0;
    if (!cardJob_wanted(job)) {
        cardChannel_failWith(failure, "ReaderInUse", "The call stopped waiting for %s", channel->reader);
        return 0;
    }
    return emv_selectApplication(channel, &transaction->application, failure) &&
           emv_processingOptions(channel, &transaction->application, transaction->afl,
                                 &transaction->aflLength, failure);
}

static void maskAccount(char* masked, const char* account) {
    size_t length = strlen(account);
    size_t shownFirst = length >= 14 ? 6 : 0;
    for (size_t i = 0; i < length; ++i) masked[i] = i < shownFirst || i + 4 >= length ? account[i] : '*';
    masked[length] = '\0';
}

static char* cardAnswer(const CardChannel* channel, const EmvApplication* application,
                        const EmvCardData* data, int tries) {
    AdapterText text = {0};
    adapter_textAppend(&text, "{");
    adapter_textMember(&text, "Reader", channel->reader);
    adapter_textMember(&text, "Protocol", channel->protocol == SCARD_PROTOCOL_T0 ? "T=0" : "T=1");
    char id[33] = "";
    for (size_t i = 0; i < application->idLength; ++i) snprintf(id + 2 * i, 3, "%02X", application->id[i]);
    adapter_textMember(&text, "Application", id);
    if (application->label[0] != '\0') adapter_textMember(&text, "Label", application->label);
    char masked[sizeof data->account];
    maskAccount(masked, data->account);
    adapter_textMember(&text, "Account", masked);
    adapter_textMember(&text, "Expiry", data->expiry);
    if (data->holder[0] != '\0') adapter_textMember(&text, "Holder", data->holder);
    char triesText[8];
    snprintf(triesText, sizeof triesText, "%d", tries);
    if (tries >= 0) adapter_textMember(&text, "PinTries", triesText);
    adapter_textAppend(&text, "}");
    return adapter_textTake(&text);
}

/* What a card call's thread needs: copies, as the request is gone when the
 * call stops waiting. */
typedef struct CardInput {
    char* reader;
    char* pin;
} CardInput;

static void freeInput(void* input) {
    CardInput* card = input;
    free(card->reader);
    KorvidaneAdapter_freeText(card->pin);
    free(card);
}

/* Runs task on the card for function, bounded in time; takes reader and
 * pin. */
static char* cardCall(const char* function, CardTask task, char* reader, char* pin) {
    CardInput* input = calloc(1, sizeof *input);
    if (input == NULL || cardJob_straggling()) {
        free(input);
        free(reader);
        KorvidaneAdapter_freeText(pin);
        return input == NULL
                   ? NULL
                   : failedWith(function, "ReaderInUse", "An earlier call still waits for the reader");
    }
    input->reader = reader;
    input->pin = pin;
    int late = 0;
    char* answer = cardJob_run(task, input, freeInput, CARD_CALL_MILLISECONDS, &late);
    if (!late) return answer;
    return failedWith(function, "ReaderInUse", "Another program holds the reader; gave up waiting after 5 s");
}

static char* readCardTask(CardJob* job, void* input) {
    const char* reader = ((CardInput*)input)->reader;
    Transaction card;
    EmvCardData data;
    int tries = -1;
    int ok = startTransaction(job, reader, &card) &&
             emv_readRecords(&card.channel, card.afl, card.aflLength, &data, &card.failure) &&
             emv_pinTries(&card.channel, &card.failure, &tries);
    char* answer =
        ok ? cardAnswer(&card.channel, &card.application, &data, tries) : failed("ReadCard", &card.failure);
    cardChannel_close(&card.channel);
    memset(&data, 0, sizeof data);
    return answer;
}

static char* readCard(const AdapterRequest* request) {
    char* reader = NULL;
    char* refusal = NULL;
    if (!namedReader(request, &reader, "ReadCard", &refusal)) return refusal;
    return cardCall("ReadCard", readCardTask, reader, NULL);
}

static int wellFormedPin(const char* pin) {
    size_t length = strlen(pin);
    if (length < 4 || length > 12) return 0;
    for (size_t i = 0; i < length; ++i)
        if (pin[i] < '0' || pin[i] > '9') return 0;
    return 1;
}

/* The page's PIN as it meant it: pages may send it encrypted under the
 * request's secret, Base64-encoded or escaped. */
static char* pinOf(const AdapterRequest* request) {
    return request->map != NULL ? KorvidaneAdapter_decodeMember(request->map, "Pin")
                                : KorvidaneAdapter_decodeTextMember(request->text, "Pin");
}

static char* pinAnswer(enum EmvPinOutcome outcome, int tries) {
    if (outcome == EMV_PIN_VERIFIED) return adapter_answer("PIN verified");
    if (outcome == EMV_PIN_BLOCKED) return adapter_answer("Card locked");
    return adapter_answer("PIN wrong, %d %s left", tries, tries == 1 ? "try" : "tries");
}

static char* checkPinTask(CardJob* job, void* input) {
    const char* reader = ((CardInput*)input)->reader;
    const char* pin = ((CardInput*)input)->pin;
    Transaction card;
    int tries = -1;
    enum EmvPinOutcome outcome = EMV_PIN_FAILED;
    if (startTransaction(job, reader, &card) && emv_pinTries(&card.channel, &card.failure, &tries))
        /* A blocked PIN is not tried again: the card answers for itself. */
        outcome = tries == 0 ? EMV_PIN_BLOCKED : emv_verifyPin(&card.channel, pin, &tries, &card.failure);
    cardChannel_close(&card.channel);
    return outcome == EMV_PIN_FAILED ? failed("VerifyPin", &card.failure) : pinAnswer(outcome, tries);
}

static char* verifyPin(const AdapterRequest* request) {
    char* pin = pinOf(request);
    if (pin == NULL) return adapter_answer("Pin missing");
    char* answer = NULL;
    char* reader = NULL;
    if (!wellFormedPin(pin))
        answer = failedWith("VerifyPin", "BadInput", "A PIN has 4 to 12 digits");
    else if (namedReader(request, &reader, "VerifyPin", &answer))
        return cardCall("VerifyPin", checkPinTask, reader, pin);
    KorvidaneAdapter_freeText(pin);
    return answer;
}

static char* release(void) {
    free(lastState);
    lastState = NULL;
    stateChanges = 0;
    return adapter_answer("0");
}

static char* answer(const AdapterRequest* request, const char* functionName) {
    if (functionName == NULL) return adapter_answer("Function name missing");
    if (strcmp(functionName, "Korvidane_Unlock") == 0) return unlock(request);
    if (strcmp(functionName, "Korvidane_GetVersion") == 0) return adapter_answer(VERSION);
    if (strcmp(functionName, "Korvidane_Release") == 0) return release();
    if (strcasecmp(functionName, "ListReaders") == 0) return listReaders();
    if (strcasecmp(functionName, "ReaderState") == 0) return readerState();
    if (strcasecmp(functionName, "ReadCard") == 0) return readCard(request);
    if (strcasecmp(functionName, "VerifyPin") == 0) return verifyPin(request);
    return adapter_answer("Unknown function: %s", functionName);
}

char* callJsonMapMethod(const KorvidaneJsonMap* map, const char* functionName) {
    return adapter_answerMapCall(map, functionName, answer);
}

char* callMethod(const char* jsonText) { return adapter_answerTextCall(jsonText, answer); }
