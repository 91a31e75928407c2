/*
 * CardReader of the toolkit: a PC/SC bridge for the sites in its origins
 * file. Pages list the readers, follow their changes, connect to a card,
 * send it APDUs (one or a script), hold it in a transaction, and start a
 * PIN-pad reader's secure PIN entry.
 *
 * Nothing here waits on a person or a card inside a page call: reader
 * changes are watched by a thread of the adapter's own (watcher.c), a PIN
 * pad is waited for on a thread of its connection, and pages poll both.
 * Release stops and joins those threads and closes every connection and
 * context before it answers. Each connection has a PC/SC context of its own,
 * so a PIN pad that holds one connection never holds up another.
 */
#include <pthread.h>
#include <reader.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "bridge.h"
#include "watcher.h"

/* Answers page calls: answer looks the function name up, runs the function and returns its text.
   The page functions run while answer holds the PC/SC turn, which also guards the connection slots
   they share; release takes the turn itself once the watcher is stopped. A connection begins in
   connect, is found again by its number through connectionOf and ends in closeConnection. A PIN
   entry outlives the call that starts it: startPinEntry starts a thread, pinEntryResult polls and
   then joins it, and pinLock guards the hand-over between the two. */
#define VERSION "3.0.0.0"
#define FOLDER "TOOLKIT"
#define NAME "CardReader"
#define MOST_CONNECTIONS 4
#define MOST_SCRIPT_APDUS 64
/* Seconds the PIN pad waits for the first key, and between keys. */
#define PIN_PAD_SECONDS 30

/* Lives inside its Connection and is used again for later entries. Page calls fill in ioctl and
   command while no thread runs; the thread then writes answer, result and answerLength, which are
   read after the join. command belongs to the entry until joinPinEntry frees it. */
typedef struct PinEntry {
    pthread_t thread;
    int started; /* the thread exists and is not joined yet */
    int done;    /* guarded by pinLock */
    LONG result;
    DWORD ioctl;
    unsigned char* command;
    DWORD commandLength;
    unsigned char answer[MAX_BUFFER_SIZE];
    DWORD answerLength;
} PinEntry;

/* The slots are static and so start zeroed, which makes them free. context and card are usable
   only while id is not 0. inTransaction is the adapter's own note of a transaction it began, and
   closeConnection relies on it. */
typedef struct Connection {
    unsigned long id; /* 0: the slot is free */
    SCARDCONTEXT context;
    SCARDHANDLE card;
    DWORD protocol;
    char reader[MAX_READERNAME];
    int inTransaction;
    PinEntry pin;
} Connection;

static Connection connections[MOST_CONNECTIONS];
/* Raised before it is used, so the first connection gets 1 and 0 keeps its meaning of a free slot. */
static unsigned long lastConnectionId;
static pthread_mutex_t pinLock = PTHREAD_MUTEX_INITIALIZER;

/* A member that must be there; NULL with failure "BadInput" otherwise.
 * Members come decoded by their flags, so a page may send any of them
 * encoded as it sends the service's own parameters. */
static char* required(const AdapterRequest* request, const char* key, Failure* failure) {
    /* An empty member counts as missing. The caller owns the returned text and gives it back
       through KorvidaneAdapter_freeText, which wipes it first. */
    char* value = KorvidaneAdapter_decodeRequestMember(request, key);
    if (value == NULL || *value == '\0') {
        KorvidaneAdapter_freeText(value);
        bridge_fail(failure, "BadInput", "the member %s is missing", key);
        return NULL;
    }
    return value;
}

/* A decimal number of up to 9 digits; -1 for anything else. */
static long smallNumber(const char* text) {
    /* The digits are counted first because strtol alone would also accept leading blanks, a sign
       or trailing letters: "12" gives 12, while "", "-1" and "12a" give -1. Nine digits stay below
       2^31, so the value fits a 32-bit long too. */
    size_t digits = strspn(text, "0123456789");
    if (digits == 0 || digits > 9 || text[digits] != '\0') return -1;
    return strtol(text, NULL, 10);
}

typedef struct Word {
    const char* text;
    DWORD value;
} Word;

/* The value of the member key among words (letter case ignored), or fallback
 * when the member is missing; 0 and failure "BadInput" for another word. */
static int choose(const AdapterRequest* request, const char* key, const Word* words, size_t count,
                  DWORD fallback, DWORD* value, Failure* failure) {
    char* text = KorvidaneAdapter_decodeRequestMember(request, key);
    *value = fallback;
    /* A missing member counts as known, which skips the loop and leaves the fallback in place. It
       also means that text is not NULL when the failure below prints it. */
    int known = text == NULL;
    for (size_t i = 0; i < count && !known; ++i) {
        if (strcasecmp(text, words[i].text) != 0) continue;
        *value = words[i].value;
        known = 1;
    }
    if (!known) bridge_fail(failure, "BadInput", "%s cannot be \"%.64s\"", key, text);
    KorvidaneAdapter_freeText(text);
    return known;
}

static const Word kShareModes[] = {{"shared", SCARD_SHARE_SHARED}, {"exclusive", SCARD_SHARE_EXCLUSIVE}};
/* "any" offers both protocols; the one the connection settles on comes back from SCardConnect in
   slot->protocol. */
static const Word kProtocols[] = {
    {"any", SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1}, {"T0", SCARD_PROTOCOL_T0}, {"T1", SCARD_PROTOCOL_T1}};
static const Word kDispositions[] = {
    {"leave", SCARD_LEAVE_CARD}, {"reset", SCARD_RESET_CARD}, {"unpower", SCARD_UNPOWER_CARD}};

static int disposition(const AdapterRequest* request, DWORD* value, Failure* failure) {
    return choose(request, "Disposition", kDispositions, 3, SCARD_LEAVE_CARD, value, failure);
}

static const char* protocolName(DWORD protocol) {
    return protocol == SCARD_PROTOCOL_T0 ? "T0" : protocol == SCARD_PROTOCOL_T1 ? "T1" : "raw";
}

/* ---- Readers and events ---- */

static LONG readReaders(SCARDCONTEXT context, char* names, DWORD* length) {
    LONG result = SCardListReaders(context, NULL, names, length);
    /* PC/SC reports an error when no reader is attached. It is turned into an empty name list
       here, so the page gets an empty array and not a failure. */
    if (result != SCARD_E_NO_READERS_AVAILABLE) return result;
    names[0] = names[1] = '\0';
    return SCARD_S_SUCCESS;
}

/* The readers' states as they are now, without waiting. */
static char* readerList(SCARDCONTEXT context, Failure* failure) {
    /* The names stay in this buffer and szReader points into it, so it has to live as long as
       states is in use. */
    char names[16 * MAX_READERNAME];
    DWORD length = sizeof names;
    LONG result = readReaders(context, names, &length);
    SCARD_READERSTATE states[16];
    DWORD count = 0;
    /* The names lie one after another, each ended by a zero byte, with one more zero after the
       last. Readers "A" and "B" start at offsets 0 and 2, and the next step lands on the closing
       zero at 4. A failed listing skips the loop, and readers past the sixteenth are left out. */
    for (const char* name = names; result == SCARD_S_SUCCESS && *name != '\0' && count < 16;
         name += strlen(name) + 1) {
        memset(&states[count], 0, sizeof states[count]);
        states[count].szReader = name;
        states[count++].dwCurrentState = SCARD_STATE_UNAWARE;
    }
    /* SCARD_STATE_UNAWARE asks for the state as it stands, and the timeout of 0 keeps the call
       from waiting for a change. */
    if (result == SCARD_S_SUCCESS && count > 0) result = SCardGetStatusChange(context, 0, states, count);
    if (result != SCARD_S_SUCCESS) {
        bridge_failPcsc(failure, result, "listing the readers");
        return NULL;
    }
    AdapterText text = {0};
    adapter_textAppend(&text, "{\"Readers\": [");
    for (DWORD i = 0; i < count; ++i) {
        adapter_textAppend(&text, "%s{", i > 0 ? ", " : "");
        adapter_textMember(&text, "Name", states[i].szReader);
        adapter_textMember(&text, "State", bridge_stateName(states[i].dwEventState));
        adapter_textAppend(&text, ", \"ATR\": \"");
        /* An ATR length beyond the array's size is treated as no ATR, so that the hex is not read
           from past its end. */
        bridge_appendHex(&text, states[i].rgbAtr, states[i].cbAtr <= MAX_ATR_SIZE ? states[i].cbAtr : 0);
        adapter_textAppend(&text, "\"}");
    }
    adapter_textAppend(&text, "]}");
    return adapter_textTake(&text);
}

static char* listReaders(void) {
    Failure failure;
    SCARDCONTEXT context;
    LONG result = SCardEstablishContext(SCARD_SCOPE_SYSTEM, NULL, NULL, &context);
    if (result != SCARD_S_SUCCESS) {
        bridge_failPcsc(&failure, result, "reaching the smart card service");
        return bridge_failed("ListReaders", &failure);
    }
    /* The context serves this one call. It is released before the result is looked at, so success
       and failure both give it back. */
    char* answer = readerList(context, &failure);
    SCardReleaseContext(context);
    return answer != NULL ? answer : bridge_failed("ListReaders", &failure);
}

static char* events(const AdapterRequest* request) {
    Failure failure;
    char* since = KorvidaneAdapter_decodeRequestMember(request, "Since");
    /* Without Since the page asks from 0. Text that is no small number gives -1 and is refused
       below. */
    long number = since != NULL ? smallNumber(since) : 0;
    KorvidaneAdapter_freeText(since);
    if (number < 0) {
        bridge_fail(&failure, "BadInput", "Since is a sequence number of up to 9 digits");
        return bridge_failed("Events", &failure);
    }
    if (!watcher_start(&failure)) return bridge_failed("Events", &failure);
    return watcher_events((unsigned long)number);
}

/* ---- Connections ---- */

static int pinPending(Connection* connection) {
    if (!connection->pin.started) return 0;
    pthread_mutex_lock(&pinLock);
    int pending = !connection->pin.done;
    pthread_mutex_unlock(&pinLock);
    return pending;
}

/* Blocks until enterPin has returned, which takes as long as the reader's own wait for the PIN.
   command is freed after the join because SCardControl may read it until then. result, answer and
   answerLength are left in place for pinEntryResult. */
static void joinPinEntry(Connection* connection) {
    if (!connection->pin.started) return;
    pthread_join(connection->pin.thread, NULL);
    connection->pin.started = 0;
    free(connection->pin.command);
    connection->pin.command = NULL;
}

/* The order matters. The PIN thread uses the card handle and writes into this slot, so it is
   joined first; then the transaction, the card and the context are given up in turn. The memset
   comes last because it wipes those handles, and by setting id to 0 it frees the slot. how applies
   to the disconnect, while ending the transaction leaves the card as it is. */
static void closeConnection(Connection* connection, DWORD how) {
    joinPinEntry(connection);
    if (connection->inTransaction) SCardEndTransaction(connection->card, SCARD_LEAVE_CARD);
    SCardDisconnect(connection->card, how);
    SCardReleaseContext(connection->context);
    memset(connection, 0, sizeof *connection);
}

/* Nothing is reserved here: the slot counts as free until openConnection sets its id, so finding
   and filling it must happen within one PC/SC turn. */
static Connection* freeSlot(void) {
    for (size_t i = 0; i < MOST_CONNECTIONS; ++i)
        if (connections[i].id == 0) return &connections[i];
    return NULL;
}

/* The connection the member "Card" names; NULL with failure otherwise, and
 * also while a PIN pad waits on it (unless pinAllowed). */
static Connection* connectionOf(const AdapterRequest* request, int pinAllowed, Failure* failure) {
    char* text = required(request, "Card", failure);
    if (text == NULL) return NULL;
    long id = smallNumber(text);
    KorvidaneAdapter_freeText(text);
    Connection* found = NULL;
    /* Free slots have id 0, so without the test id > 0 a Card of "0" would match one of them. Text
       that is no number arrives as -1 and ends as NoConnection too. */
    for (size_t i = 0; i < MOST_CONNECTIONS && id > 0; ++i)
        if (connections[i].id == (unsigned long)id) found = &connections[i];
    if (found == NULL) {
        bridge_fail(failure, "NoConnection", "no open connection has that Card number");
        return NULL;
    }
    /* The refusal ends once the thread has marked the entry done, even if the page has not fetched
       the result yet. */
    if (!pinAllowed && pinPending(found)) {
        bridge_fail(failure, "PinEntryInProgress", "the PIN pad is waiting for the PIN");
        return NULL;
    }
    return found;
}

/* While another connection holds a transaction on the card, PC/SC lets
 * this one's calls on it (transmit, status, control, begin) wait until the
 * transaction ends. Reading an attribute is refused at once instead, so it
 * is asked first and a held card is answered as busy. */
static int heldElsewhere(const Connection* connection) {
    /* The ATR itself is not used here; the result code is the answer. Another error, such as a
       card that was removed, counts as not held, and the call that follows reports it. */
    unsigned char atr[MAX_ATR_SIZE];
    DWORD length = sizeof atr;
    return SCardGetAttrib(connection->card, SCARD_ATTR_ATR_STRING, atr, &length) == SCARD_E_SHARING_VIOLATION;
}

static char* connectionAnswer(const Connection* connection) {
    unsigned char atr[MAX_ATR_SIZE];
    DWORD atrLength = sizeof atr, state = 0, protocol = 0;
    /* The connection is already open at this point, so an ATR that cannot be read goes out as an
       empty string and not as a failure. With atrLength at 0 the unfilled buffer is not read. */
    if (heldElsewhere(connection) ||
        SCardStatus(connection->card, NULL, NULL, &state, &protocol, atr, &atrLength) != SCARD_S_SUCCESS)
        atrLength = 0;
    AdapterText text = {0};
    adapter_textAppend(&text, "{\"Card\": \"%lu\"", connection->id);
    adapter_textMember(&text, "Reader", connection->reader);
    adapter_textMember(&text, "Protocol", protocolName(connection->protocol));
    adapter_textAppend(&text, ", \"ATR\": \"");
    bridge_appendHex(&text, atr, atrLength);
    adapter_textAppend(&text, "\"}");
    return adapter_textTake(&text);
}

static int openConnection(Connection* slot, const char* reader, DWORD share, DWORD protocols,
                          Failure* failure) {
    LONG result = SCardEstablishContext(SCARD_SCOPE_SYSTEM, NULL, NULL, &slot->context);
    if (result != SCARD_S_SUCCESS) {
        bridge_failPcsc(failure, result, "reaching the smart card service");
        return 0;
    }
    result = SCardConnect(slot->context, reader, share, protocols, &slot->card, &slot->protocol);
    if (result != SCARD_S_SUCCESS) {
        bridge_failPcsc(failure, result, "connecting to the card");
        SCardReleaseContext(slot->context);
        return 0;
    }
    snprintf(slot->reader, sizeof slot->reader, "%s", reader);
    /* Set last because a non-zero id is what marks the slot as taken: after either failure above
       the slot is still free and its context has been given back. */
    slot->id = ++lastConnectionId;
    return 1;
}

static char* connect(const AdapterRequest* request) {
    Failure failure;
    DWORD share = 0, protocols = 0;
    char* reader = required(request, "Reader", &failure);
    Connection* slot = freeSlot();
    /* The steps stop at the first one that fails, so failure keeps that reason. A missing reader
       makes ready 0, which also keeps strlen below from being given NULL. */
    int ready = reader != NULL &&
                choose(request, "ShareMode", kShareModes, 2, SCARD_SHARE_SHARED, &share, &failure) &&
                choose(request, "Protocol", kProtocols, 3, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &protocols,
                       &failure);
    if (ready && slot == NULL) {
        bridge_fail(&failure, "TooManyConnections", "a page holds at most %d connections", MOST_CONNECTIONS);
        ready = 0;
    }
    /* slot->reader has MAX_READERNAME bytes with the closing zero, so a longer name would be cut
       short in the answer. */
    if (ready && strlen(reader) >= MAX_READERNAME) {
        bridge_fail(&failure, "UnknownReader", "no reader has so long a name");
        ready = 0;
    }
    ready = ready && openConnection(slot, reader, share, protocols, &failure);
    KorvidaneAdapter_freeText(reader);
    if (!ready) return bridge_failed("Connect", &failure);
    KorvidaneAdapter_printLine("Card connected: ", slot->reader);
    return connectionAnswer(slot);
}

static char* disconnect(const AdapterRequest* request) {
    Failure failure;
    DWORD how = SCARD_LEAVE_CARD;
    Connection* connection = connectionOf(request, 0, &failure);
    /* The disposition is checked before anything is closed: an unknown word is refused and leaves
       the connection open. */
    if (connection == NULL || !disposition(request, &how, &failure))
        return bridge_failed("Disconnect", &failure);
    closeConnection(connection, how);
    return adapter_answer("{\"Disconnected\": true}");
}

/* ---- APDUs ---- */

static const SCARD_IO_REQUEST* sendPci(DWORD protocol) {
    return protocol == SCARD_PROTOCOL_T0   ? SCARD_PCI_T0
           : protocol == SCARD_PROTOCOL_T1 ? SCARD_PCI_T1
                                           : SCARD_PCI_RAW;
}

/* Sends one APDU and appends {"Response": ..., "SW": ...}; 0 with failure
 * set when PC/SC fails. */
static int exchange(Connection* connection, const unsigned char* apdu, size_t length, AdapterText* text,
                    Failure* failure) {
    unsigned char* answer = malloc(MAX_BUFFER_SIZE_EXTENDED);
    DWORD answerLength = MAX_BUFFER_SIZE_EXTENDED;
    /* Running out of memory and a held card become PC/SC codes, so one chain of tests below names
       the failure. A sharing violation from SCardTransmit itself is then answered as CardBusy too,
       not with the ReaderInUse of the table. */
    LONG result = answer == NULL ? SCARD_E_NO_MEMORY
                  : heldElsewhere(connection)
                      ? SCARD_E_SHARING_VIOLATION
                      : SCardTransmit(connection->card, sendPci(connection->protocol), apdu, (DWORD)length,
                                      NULL, answer, &answerLength);
    if (result == SCARD_E_SHARING_VIOLATION) {
        bridge_fail(failure, "CardBusy", "another connection holds a transaction on the card");
    } else if (result != SCARD_S_SUCCESS) {
        bridge_failPcsc(failure, result, "sending the APDU");
    } else if (answerLength < 2) {
        bridge_fail(failure, "PcscError", "the card's answer has no status word");
        /* SCardTransmit succeeded, so result has to be changed here. Otherwise the block below
           would subtract 2 from a length under 2 and index before the buffer. */
        result = SCARD_F_UNKNOWN_ERROR;
    }
    if (result == SCARD_S_SUCCESS) {
        /* The last two bytes are the status word. An answer of 01 02 90 00 gives Response "0102"
           and SW "9000"; a bare 90 00 gives an empty Response. */
        adapter_textAppend(text, "{\"Response\": \"");
        bridge_appendHex(text, answer, answerLength - 2);
        adapter_textAppend(text, "\", \"SW\": \"%02X%02X\"}", answer[answerLength - 2],
                           answer[answerLength - 1]);
    }
    free(answer);
    return result == SCARD_S_SUCCESS;
}

/* The connection "Card" names and the APDU in "APDU", in a new buffer; NULL
 * with failure set when either is missing or bad. */
static Connection* connectionAndApdu(const AdapterRequest* request, unsigned char** apdu, size_t* length,
                                     Failure* failure) {
    Connection* connection = connectionOf(request, 0, failure);
    char* hex = connection != NULL ? required(request, "APDU", failure) : NULL;
    /* On success the buffer passes to the caller, who frees it after use. When an earlier step
       failed, hex is NULL and *apdu keeps the caller's NULL, which can be freed as well. */
    int parsed = hex != NULL && bridge_parseApdu(hex, apdu, length, failure);
    KorvidaneAdapter_freeText(hex);
    return parsed ? connection : NULL;
}

static char* transmit(const AdapterRequest* request) {
    Failure failure;
    unsigned char* apdu = NULL;
    size_t length = 0;
    Connection* connection = connectionAndApdu(request, &apdu, &length, &failure);
    int parsed = connection != NULL;
    AdapterText text = {0};
    int sent = parsed && exchange(connection, apdu, length, &text, &failure);
    free(apdu);
    if (sent) return adapter_textTake(&text);
    free(adapter_textTake(&text));
    return bridge_failed("Transmit", &failure);
}

/* count covers the entries whose APDU was parsed, since parseScript raises it after each success.
   freeScript can therefore run after a script that was refused halfway. */
typedef struct Script {
    unsigned char* apdus[MOST_SCRIPT_APDUS];
    size_t lengths[MOST_SCRIPT_APDUS];
    size_t count;
} Script;

static void freeScript(Script* script) {
    for (size_t i = 0; i < script->count; ++i) free(script->apdus[i]);
    script->count = 0;
}

/* APDUs separated by ";", blanks or line ends, all checked before any is
 * sent. */
static int parseScript(char* text, Script* script, Failure* failure) {
    const char* separators = "; \t\r\n";
    char* rest = text;
    /* strtok_r writes zero bytes into text, so the caller's copy is used up. Runs of separators
       count as one: "00A40400; 00B00000" gives two APDUs, and a closing ";" adds none. */
    for (char* hex = strtok_r(rest, separators, &rest); hex != NULL;
         hex = strtok_r(NULL, separators, &rest)) {
        /* Tested before parsing, because the next APDU would be stored past the end of both
           arrays. */
        if (script->count == MOST_SCRIPT_APDUS) {
            bridge_fail(failure, "BadApdu", "a script has at most %d APDUs", MOST_SCRIPT_APDUS);
            return 0;
        }
        if (!bridge_parseApdu(hex, &script->apdus[script->count], &script->lengths[script->count], failure)) {
            /* bridge_fail writes into failure->message, so the old sentence is copied out before
               it becomes an argument. The APDU's number counts from 1 for the reader of the
               message. */
            char reason[sizeof failure->message];
            snprintf(reason, sizeof reason, "%s", failure->message);
            bridge_fail(failure, "BadApdu", "APDU %zu: %s", script->count + 1, reason);
            return 0;
        }
        ++script->count;
    }
    if (script->count == 0) bridge_fail(failure, "BadApdu", "the script holds no APDU");
    return script->count > 0;
}

static char* transmitScript(const AdapterRequest* request) {
    Failure failure;
    Script script = {{0}, {0}, 0};
    Connection* connection = connectionOf(request, 0, &failure);
    char* text = connection != NULL ? required(request, "Script", &failure) : NULL;
    int ready = text != NULL && parseScript(text, &script, &failure);
    KorvidaneAdapter_freeText(text);
    AdapterText answer = {0};
    adapter_textAppend(&answer, "{\"Responses\": [");
    size_t done = 0;
    /* The first failure ends the script. The APDUs after it are not sent, and the responses
       gathered so far are dropped for an error that names the place, such as "APDU 2 of 5". What
       the earlier APDUs did to the card stands. */
    for (; ready && done < script.count; ++done) {
        if (done > 0) adapter_textAppend(&answer, ", ");
        if (exchange(connection, script.apdus[done], script.lengths[done], &answer, &failure)) continue;
        char reason[sizeof failure.message];
        snprintf(reason, sizeof reason, "%s", failure.message);
        bridge_fail(&failure, failure.name, "APDU %zu of %zu: %s", done + 1, script.count, reason);
        ready = 0;
    }
    freeScript(&script);
    adapter_textAppend(&answer, "]}");
    if (ready) return adapter_textTake(&answer);
    free(adapter_textTake(&answer));
    return bridge_failed("TransmitScript", &failure);
}

/* ---- Transactions ---- */

static LONG beginWithoutWaiting(Connection* connection) {
    return heldElsewhere(connection) ? SCARD_E_SHARING_VIOLATION : SCardBeginTransaction(connection->card);
}

static char* beginTransaction(const AdapterRequest* request) {
    Failure failure;
    Connection* connection = connectionOf(request, 0, &failure);
    if (connection != NULL && connection->inTransaction) {
        bridge_fail(&failure, "AlreadyInTransaction", "this connection holds a transaction already");
        connection = NULL;
    }
    /* Without a connection nothing is tried, and SCARD_S_SUCCESS keeps both branches below from
       overwriting the failure set above. The NULL connection still leads to the error answer. */
    LONG result = connection != NULL ? beginWithoutWaiting(connection) : SCARD_S_SUCCESS;
    if (result == SCARD_E_SHARING_VIOLATION)
        bridge_fail(&failure, "CardBusy", "another connection holds a transaction on the card");
    else if (result != SCARD_S_SUCCESS)
        bridge_failPcsc(&failure, result, "beginning the transaction");
    if (connection == NULL || result != SCARD_S_SUCCESS) return bridge_failed("BeginTransaction", &failure);
    /* Lets closeConnection end the transaction when a page disconnects, or the adapter is
       released, without ending it first. */
    connection->inTransaction = 1;
    return adapter_answer("{\"Transaction\": true}");
}

static char* endTransaction(const AdapterRequest* request) {
    Failure failure;
    DWORD how = SCARD_LEAVE_CARD;
    Connection* connection = connectionOf(request, 0, &failure);
    int ready = connection != NULL && disposition(request, &how, &failure);
    if (ready && !connection->inTransaction) {
        bridge_fail(&failure, "NotInTransaction", "this connection holds no transaction");
        ready = 0;
    }
    /* The disposition acts on the card as the transaction ends: "reset" resets it, while the
       connection stays open for further calls. */
    LONG result = ready ? SCardEndTransaction(connection->card, how) : SCARD_S_SUCCESS;
    /* A card pulled or reset ends the transaction as surely as this call. */
    if (ready) connection->inTransaction = 0;
    if (result != SCARD_S_SUCCESS) bridge_failPcsc(&failure, result, "ending the transaction");
    if (!ready || result != SCARD_S_SUCCESS) return bridge_failed("EndTransaction", &failure);
    return adapter_answer("{\"Transaction\": false}");
}

/* ---- Secure PIN entry on a PIN pad ---- */

/* The reader's control code for VERIFY_PIN_DIRECT, or 0 without one. */
static DWORD verifyPinDirect(const Connection* connection) {
    unsigned char features[256];
    DWORD length = 0;
    if (heldElsewhere(connection) || SCardControl(connection->card, CM_IOCTL_GET_FEATURE_REQUEST, NULL, 0,
                                                  features, sizeof features, &length) != SCARD_S_SUCCESS)
        return 0;
    /* The reader answers with entries of a tag byte, a length byte and the value, here a control
       code with its high byte first. With the tag 06, the bytes 06 04 42 33 00 06 give 0x42330006.
       The bound of 6 keeps a whole entry of that size inside the answer, and other entries are
       stepped over by their own length. */
    for (DWORD at = 0; at + 6 <= length; at += 2 + features[at + 1]) {
        if (features[at] != FEATURE_VERIFY_PIN_DIRECT || features[at + 1] != 4) continue;
        return (DWORD)features[at + 2] << 24 | (DWORD)features[at + 3] << 16 | (DWORD)features[at + 4] << 8 |
               features[at + 5];
    }
    return 0;
}

/* Runs without the PC/SC turn, so page calls go on while the pad waits for keys. result and
   answerLength are stored in the same locked section as done, so whoever sees done set finds them
   complete. The slot must not be cleared while this runs, which is why closeConnection joins
   first. */
static void* enterPin(void* argument) {
    Connection* connection = argument;
    PinEntry* pin = &connection->pin;
    DWORD length = 0;
    LONG result = SCardControl(connection->card, pin->ioctl, pin->command, pin->commandLength, pin->answer,
                               sizeof pin->answer, &length);
    pthread_mutex_lock(&pinLock);
    pin->result = result;
    pin->answerLength = length;
    pin->done = 1;
    pthread_mutex_unlock(&pinLock);
    return NULL;
}

/* The VERIFY_PIN_DIRECT block around the page's VERIFY APDU, for a PIN of
 * 4 to 12 digits in a format-2 PIN block (as EMV and most cards want). */
static unsigned char* pinCommand(const unsigned char* apdu, size_t apduLength, DWORD* length) {
    *length = (DWORD)(sizeof(PIN_VERIFY_STRUCTURE) + apduLength);
    /* calloc leaves the fields not set below at 0. The block is the fixed structure with the APDU
       right behind it, and the caller owns it. */
    PIN_VERIFY_STRUCTURE* block = calloc(1, *length);
    if (block == NULL) return NULL;
    block->bTimerOut = PIN_PAD_SECONDS;
    block->bTimerOut2 = PIN_PAD_SECONDS;
    /* These three fields tell the reader where to put the PIN in the data the page sends. With a
       data field of 20 FF FF FF FF FF FF FF, the PIN 1234 makes it 24 12 34 FF FF FF FF FF: the
       length goes into the low half of the first byte and the digits follow from the second. */
    block->bmFormatString = 0x89;    /* byte units, PIN after 1 byte, BCD */
    block->bmPINBlockString = 0x47;  /* 4-bit length field, 7-byte block */
    block->bmPINLengthFormat = 0x04; /* length at bit 4 of the first byte */
    /* The high byte is the fewest digits, 0x04 = 4, and the low byte the most, 0x0C = 12. Twelve
       digits take 6 bytes in BCD and so fit the 7-byte block. */
    block->wPINMaxExtraDigit = 0x040C;
    block->bEntryValidationCondition = 0x02; /* the OK key */
    block->bNumberMessage = 0x01;
    block->wLangId = 0x0409;
    block->ulDataLength = (uint32_t)apduLength;
    /* The APDU is copied, so startPinEntry can free its own buffer while the thread is still
       running. */
    memcpy(block->abData, apdu, apduLength);
    return (unsigned char*)block;
}

static int startPinThread(Connection* connection, DWORD ioctl, const unsigned char* apdu, size_t length,
                          Failure* failure) {
    PinEntry* pin = &connection->pin;
    /* connectionOf has refused a connection whose entry is still waiting, so what is joined here
       has finished. Its thread and command must be given up before the fields are filled again. */
    joinPinEntry(connection);
    pin->command = pinCommand(apdu, length, &pin->commandLength);
    pin->ioctl = ioctl;
    /* Cleared before the thread exists. Cleared after pthread_create, it could erase the mark of a
       thread that finished quickly, and the entry would look pending for good. */
    pin->done = 0;
    if (pin->command != NULL && pthread_create(&pin->thread, NULL, enterPin, connection) == 0) {
        /* Set after pthread_create has succeeded, so that joinPinEntry does not join a thread that
           was not created. */
        pin->started = 1;
        return 1;
    }
    free(pin->command);
    pin->command = NULL;
    bridge_fail(failure, "OutOfResources", "the PIN entry cannot start");
    return 0;
}

static char* startPinEntry(const AdapterRequest* request) {
    Failure failure;
    unsigned char* apdu = NULL;
    size_t length = 0;
    Connection* connection = connectionAndApdu(request, &apdu, &length, &failure);
    int ready = connection != NULL;
    DWORD ioctl = ready ? verifyPinDirect(connection) : 0;
    if (ready && ioctl == 0) {
        bridge_fail(&failure, "PinPadUnavailable", "the reader has no PIN pad (VERIFY_PIN_DIRECT)");
        ready = 0;
    }
    ready = ready && startPinThread(connection, ioctl, apdu, length, &failure);
    free(apdu);
    if (!ready) return bridge_failed("StartPinEntry", &failure);
    KorvidaneAdapter_printLine("PIN pad: ", "Waiting");
    return adapter_answer("{\"State\": \"waiting\"}");
}

static char* pinEntryResult(const AdapterRequest* request) {
    Failure failure;
    /* The 1 lets this call reach a connection whose PIN pad is still waiting; the other functions
       are refused until the entry is done. */
    Connection* connection = connectionOf(request, 1, &failure);
    if (connection != NULL && !connection->pin.started) {
        bridge_fail(&failure, "NoPinEntry", "no PIN entry was started on this connection");
        connection = NULL;
    }
    if (connection == NULL) return bridge_failed("PinEntryResult", &failure);
    if (pinPending(connection)) return adapter_answer("{\"State\": \"waiting\"}");
    /* The join clears started, so a result can be fetched once: the next call answers NoPinEntry.
       The fields read below survive the join. */
    joinPinEntry(connection);
    const PinEntry* pin = &connection->pin;
    /* An answer under two bytes has no status word. It is reported through SCARD_F_UNKNOWN_ERROR,
       which is not in the name table and so reaches the page as PcscError. */
    if (pin->result != SCARD_S_SUCCESS || pin->answerLength < 2) {
        bridge_failPcsc(&failure, pin->result != SCARD_S_SUCCESS ? pin->result : SCARD_F_UNKNOWN_ERROR,
                        "entering the PIN");
        return bridge_failed("PinEntryResult", &failure);
    }
    AdapterText text = {0};
    /* "done" says that the pad has finished, not that the PIN was right. The page learns that from
       SW: 9000 is a correct PIN, 63C2 a wrong one with two tries left. */
    adapter_textAppend(&text, "{\"State\": \"done\", \"SW\": \"%02X%02X\"}",
                       pin->answer[pin->answerLength - 2], pin->answer[pin->answerLength - 1]);
    return adapter_textTake(&text);
}

/* ---- The service's own calls ---- */

static char* unlock(const AdapterRequest* request) {
    /* Set before the unlock answer is worked out, because that prints lines which should already
       carry this adapter's name. */
    KorvidaneAdapter_setConsoleName(FOLDER "/" NAME);
    char* origin = KorvidaneAdapter_decodeRequestMember(request, "url");
    char* answer = KorvidaneAdapter_unlockAnswer(FOLDER, NAME, origin != NULL ? origin : "");
    KorvidaneAdapter_freeText(origin);
    return answer;
}

static char* release(void) {
    /* The watcher needs turns in PC/SC to end, so it is stopped before this
     * call takes one. */
    watcher_stop();
    bridge_enterPcsc();
    /* Closing a connection may join a PIN thread while this call holds the turn. That cannot
       deadlock, since enterPin takes pinLock and not the turn. */
    for (size_t i = 0; i < MOST_CONNECTIONS; ++i)
        if (connections[i].id != 0) closeConnection(&connections[i], SCARD_LEAVE_CARD);
    bridge_leavePcsc();
    lastConnectionId = 0;
    return adapter_answer("0");
}

typedef struct PageFunction {
    const char* name;
    char* (*call)(const AdapterRequest* request);
} PageFunction;

/* Gives listReaders, which reads no member, the signature the table needs. */
static char* listReadersCall(const AdapterRequest* request) {
    (void)request;
    return listReaders();
}

/* A function added here can be called by pages and runs inside the PC/SC turn, so it must not
   enter the turn again. */
static const PageFunction kPageFunctions[] = {
    {"ListReaders", listReadersCall},
    {"Events", events},
    {"Connect", connect},
    {"Transmit", transmit},
    {"TransmitScript", transmitScript},
    {"BeginTransaction", beginTransaction},
    {"EndTransaction", endTransaction},
    {"Disconnect", disconnect},
    {"StartPinEntry", startPinEntry},
    {"PinEntryResult", pinEntryResult},
};

static char* answer(const AdapterRequest* request, const char* functionName) {
    /* Keeps NULL away from strcmp; the empty name matches nothing and ends as UnknownFunction. */
    if (functionName == NULL) functionName = "";
    if (strcmp(functionName, "Korvidane_Unlock") == 0) return unlock(request);
    if (strcmp(functionName, "Korvidane_GetVersion") == 0) return adapter_answer(VERSION);
    /* Handled before the table, and so outside the turn, because release enters the turn itself.
       These three names must match exactly, while the page functions ignore letter case. */
    if (strcmp(functionName, "Korvidane_Release") == 0) return release();
    for (size_t i = 0; i < sizeof kPageFunctions / sizeof kPageFunctions[0]; ++i) {
        if (strcasecmp(functionName, kPageFunctions[i].name) != 0) continue;
        bridge_enterPcsc();
        char* result = kPageFunctions[i].call(request);
        bridge_leavePcsc();
        return result;
    }
    Failure failure;
    bridge_fail(&failure, "UnknownFunction", "no function %.64s", functionName);
    return bridge_failed("Call", &failure);
}

/* The two entry points are all the module shows; the rest is hidden. */
#define ENTRY_POINT __attribute__((visibility("default")))

/* Takes the members as a map. Both entry points hand over the same answer function, so a call
   means the same in either form. */
ENTRY_POINT char* callJsonMapMethod(const KorvidaneJsonMap* map, const char* functionName) {
    return adapter_answerMapCall(map, functionName, answer);
}

/* Takes the members as a JSON text, from which KorvidaneAdapter_decodeRequestMember reads when a
   request has no map. */
ENTRY_POINT char* callMethod(const char* jsonText) { return adapter_answerTextCall(jsonText, answer); }
