/*
 * Carries command APDUs to a smart card through PC/SC and turns whatever goes wrong into a named
 * failure. A channel is opened, connected, used for exchanges and closed, in that order; each step
 * that takes a PC/SC resource sets a flag in the channel, and closing releases what the flags say
 * is held. Connecting without a reader name walks the reader list and asks for each reader's state
 * until one holds a card. An exchange may take several transmissions, whose data is joined into
 * one answer. Functions that can fail return 0 or NULL after filling the failure.
 */
#include "card_channel.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Rounds of 61xx a card may ask for before its answer counts as malformed. */
#define MOST_RESPONSE_ROUNDS 16
/* Four header bytes, a length byte, 255 bytes of data and an expected-length byte: 4 + 1 + 255 + 1
   = 261. */
#define LONGEST_COMMAND 261

/* The name is kept as a pointer, so it must outlive the failure; the message is formatted into the
   failure's own buffer and cut to fit. A later call replaces both, which callers use to put a
   plainer text over a general one. */
void cardChannel_failWith(CardFailure* failure, const char* name, const char* format, ...) {
    failure->name = name;
    va_list args;
    va_start(args, format);
    vsnprintf(failure->message, sizeof failure->message, format, args);
    va_end(args);
}

/* Folds PC/SC codes into the few names that pages see. A removed and a reset card share one name,
   since either way what was selected on the card is lost. Codes without a case become ReaderError. */
static const char* failureName(LONG result) {
    switch (result) {
    case SCARD_E_NO_SERVICE:
    case SCARD_E_SERVICE_STOPPED:
        return "ServiceNotRunning";
    case SCARD_E_NO_READERS_AVAILABLE:
        return "NoReader";
    case SCARD_E_UNKNOWN_READER:
    case SCARD_E_READER_UNAVAILABLE:
        return "UnknownReader";
    case SCARD_E_NO_SMARTCARD:
        return "NoCard";
    case SCARD_W_REMOVED_CARD:
    case SCARD_W_RESET_CARD:
        return "CardRemoved";
    case SCARD_E_SHARING_VIOLATION:
        return "ReaderInUse";
    case SCARD_W_UNRESPONSIVE_CARD:
    case SCARD_W_UNPOWERED_CARD:
    case SCARD_E_PROTO_MISMATCH:
        return "CardMute";
    default:
        return "ReaderError";
    }
}

void cardChannel_fail(CardFailure* failure, LONG result, const char* doing) {
    cardChannel_failWith(failure, failureName(result), "%s: %s (0x%08lX)", doing,
                         pcsc_stringify_error(result), (unsigned long)result);
}

int cardChannel_open(CardChannel* channel, CardFailure* failure) {
    /* Clearing the flags first lets cardChannel_close run even when no context could be had. */
    memset(channel, 0, sizeof *channel);
    LONG result = SCardEstablishContext(SCARD_SCOPE_SYSTEM, NULL, NULL, &channel->context);
    if (result != SCARD_S_SUCCESS) {
        cardChannel_fail(failure, result, "Cannot reach the smart card service");
        return 0;
    }
    channel->hasContext = 1;
    return 1;
}

char* cardChannel_readers(CardChannel* channel, CardFailure* failure) {
    DWORD length = 0;
    /* Called without a buffer, this reports only the size the list needs; the second call fills
       it. */
    LONG result = SCardListReaders(channel->context, NULL, NULL, &length);
    char* names = NULL;
    if (result == SCARD_S_SUCCESS) {
        /* The two extra zeroed bytes keep the list ended by an empty name, even if the reported
           size is 0. */
        names = calloc(length + 2, 1);
        if (names == NULL) {
            cardChannel_failWith(failure, "ReaderError", "Out of memory");
            return NULL;
        }
        result = SCardListReaders(channel->context, NULL, names, &length);
    }
    if (result != SCARD_S_SUCCESS) {
        free(names);
        cardChannel_fail(failure, result, "Cannot list the readers");
        if (result == SCARD_E_NO_READERS_AVAILABLE)
            cardChannel_failWith(failure, "NoReader", "No reader is attached");
        return NULL;
    }
    return names;
}

int cardChannel_readerState(CardChannel* channel, const char* reader, DWORD* state, CardFailure* failure) {
    SCARD_READERSTATE query;
    memset(&query, 0, sizeof query);
    query.szReader = reader;
    /* An unaware current state with a zero timeout makes the call report the present state at once
       instead of waiting for a change. */
    query.dwCurrentState = SCARD_STATE_UNAWARE;
    LONG result = SCardGetStatusChange(channel->context, 0, &query, 1);
    if (result != SCARD_S_SUCCESS) {
        cardChannel_fail(failure, result, "Cannot read the reader's state");
        return 0;
    }
    *state = query.dwEventState;
    return 1;
}

/* The first reader of names that holds a card, into channel->reader. */
static int findCard(CardChannel* channel, const char* names, CardFailure* failure) {
    for (const char* name = names; *name != '\0'; name += strlen(name) + 1) {
        DWORD state = 0;
        if (!cardChannel_readerState(channel, name, &state, failure)) return 0;
        /* A name too long for channel->reader is passed over, since a cut name would not match the
           reader when connecting. */
        if ((state & SCARD_STATE_PRESENT) != 0 && strlen(name) < sizeof channel->reader) {
            snprintf(channel->reader, sizeof channel->reader, "%s", name);
            return 1;
        }
    }
    cardChannel_failWith(failure, "NoCard", "No reader holds a card");
    return 0;
}

int cardChannel_connect(CardChannel* channel, const char* reader, CardFailure* failure) {
    if (reader != NULL)
        snprintf(channel->reader, sizeof channel->reader, "%s", reader);
    else {
        char* names = cardChannel_readers(channel, failure);
        int found = names != NULL && findCard(channel, names, failure);
        free(names);
        if (!found) return 0;
    }
    LONG result = SCardConnect(channel->context, channel->reader, SCARD_SHARE_SHARED,
                               SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &channel->card, &channel->protocol);
    if (result != SCARD_S_SUCCESS) {
        cardChannel_fail(failure, result, channel->reader);
        if (result == SCARD_E_NO_SMARTCARD)
            cardChannel_failWith(failure, "NoCard", "No card in %s", channel->reader);
        return 0;
    }
    /* Set before the transaction begins, so that a failure there still has the card disconnected
       by cardChannel_close. */
    channel->hasCard = 1;
    result = SCardBeginTransaction(channel->card);
    if (result != SCARD_S_SUCCESS) {
        cardChannel_fail(failure, result, channel->reader);
        return 0;
    }
    channel->hasTransaction = 1;
    return 1;
}

static int transmit(CardChannel* channel, const unsigned char* command, size_t length, unsigned char* reply,
                    DWORD* replyLength, CardFailure* failure) {
    const SCARD_IO_REQUEST* pci = channel->protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
    LONG result = SCardTransmit(channel->card, pci, command, (DWORD)length, NULL, reply, replyLength);
    /* A card that goes missing after the connection was made has been taken out, so this is named
       CardRemoved and not NoCard. */
    if (result == SCARD_E_NO_SMARTCARD) result = SCARD_W_REMOVED_CARD;
    if (result != SCARD_S_SUCCESS) {
        cardChannel_fail(failure, result, "The card's command failed");
        return 0;
    }
    /* The caller subtracts the two status bytes from this length, which would wrap around below 2. */
    if (*replyLength < 2) {
        cardChannel_failWith(failure, "CardError", "The card answered without a status word");
        return 0;
    }
    return 1;
}

int cardChannel_exchange(CardChannel* channel, const unsigned char* command, size_t length,
                         CardAnswer* answer, CardFailure* failure) {
    if (length < 4 || length > LONGEST_COMMAND) {
        cardChannel_failWith(failure, "CardError", "A command of %zu bytes", length);
        return 0;
    }
    /* A working copy, as later rounds overwrite it with GET RESPONSE or a corrected length. */
    unsigned char sent[LONGEST_COMMAND];
    memcpy(sent, command, length);
    /* T=0 carries a command with data and an expected length without the
     * length byte; the card then offers its answer through 61xx. */
    if (channel->protocol == SCARD_PROTOCOL_T0 && length > 5 && length == 6u + command[4]) --length;
    answer->length = 0;
    int lengthRetried = 0;
    /* One first command and up to 16 follow-ups, 17 transmissions in all; a repeat after 6Cxx uses
       up a round too. */
    for (int round = 0; round <= MOST_RESPONSE_ROUNDS; ++round) {
        unsigned char reply[258];
        DWORD replyLength = sizeof reply;
        if (!transmit(channel, sent, length, reply, &replyLength, failure)) return 0;
        size_t data = replyLength - 2;
        /* 17 replies of 256 bytes would make 4352, more than the 4096 that answer->data holds. */
        if (answer->length + data > sizeof answer->data) {
            cardChannel_failWith(failure, "CardError", "The card's answer is longer than %zu bytes",
                                 sizeof answer->data);
            return 0;
        }
        memcpy(answer->data + answer->length, reply, data);
        answer->length += data;
        answer->status = (unsigned short)(reply[data] << 8 | reply[data + 1]);
        /* A reply ending in 61 10 offers 16 more bytes, so the next command is 00 C0 00 00 10. */
        if (reply[data] == 0x61) {
            const unsigned char getResponse[] = {0x00, 0xC0, 0x00, 0x00, reply[data + 1]};
            memcpy(sent, getResponse, sizeof getResponse);
            length = sizeof getResponse;
        } else if (reply[data] == 0x6C && !lengthRetried && length >= 5) {
            /* Repeated once only: a second 6Cxx goes back to the caller as the status. */
            lengthRetried = 1;
            sent[length - 1] = reply[data + 1];
        } else
            return 1;
    }
    cardChannel_failWith(failure, "CardError", "The card asked for more than %d GET RESPONSE rounds",
                         MOST_RESPONSE_ROUNDS);
    return 0;
}

/* Releases in the reverse order of acquiring and leaves the card as it is, without a reset. The
   cleared flags make a second call do nothing. */
void cardChannel_close(CardChannel* channel) {
    if (channel->hasTransaction) SCardEndTransaction(channel->card, SCARD_LEAVE_CARD);
    if (channel->hasCard) SCardDisconnect(channel->card, SCARD_LEAVE_CARD);
    channel->hasTransaction = 0;
    if (channel->hasContext) SCardReleaseContext(channel->context);
    channel->hasCard = 0;
    channel->hasContext = 0;
}
