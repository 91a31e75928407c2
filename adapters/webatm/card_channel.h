/*
 * One card connection of the bank card reader over PC/SC, for the length
 * of one page call, and the named errors of the reader and the card.
 */
#ifndef KORVIDANE_CARD_CHANNEL_H
#define KORVIDANE_CARD_CHANNEL_H

#include <stddef.h>

#include <winscard.h>

/* The longest card answer kept: data of several GET RESPONSE rounds. */
#define CARD_ANSWER_BYTES 4096
/* The longest reader name a page may send or PC/SC may report. */
#define CARD_READER_NAME_BYTES 256

/* A failure: its name for pages and a sentence for people. */
typedef struct CardFailure {
    const char* name;
    char message[384];
} CardFailure;

typedef struct CardChannel {
    SCARDCONTEXT context;
    int hasContext;
    SCARDHANDLE card;
    int hasCard;
    int hasTransaction;
    DWORD protocol;
    char reader[CARD_READER_NAME_BYTES];
} CardChannel;

/* A card's answer: data then the status word. */
typedef struct CardAnswer {
    unsigned char data[CARD_ANSWER_BYTES];
    size_t length;
    unsigned short status;
} CardAnswer;

/* Sets failure from a PC/SC result; the text says what was being done. */
void cardChannel_fail(CardFailure* failure, LONG result, const char* doing);
void cardChannel_failWith(CardFailure* failure, const char* name, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

/* Opens a PC/SC context; 0 and failure set when pcscd cannot be reached. */
int cardChannel_open(CardChannel* channel, CardFailure* failure);
/* The attached readers' names, each NUL-terminated, the list ended by an
 * empty name (a PC/SC multi-string); NULL and failure set on error. The
 * caller frees it. */
char* cardChannel_readers(CardChannel* channel, CardFailure* failure);
/* pcscd's state of reader at once (SCARD_STATE_ bits, the event count in
 * the high 16 bits); 0 and failure set on error. */
int cardChannel_readerState(CardChannel* channel, const char* reader, DWORD* state, CardFailure* failure);
/* Connects to the card in reader, or, when reader is NULL, in the first
 * reader that holds one, and begins a transaction, so that no other program
 * sends commands in between ours. */
int cardChannel_connect(CardChannel* channel, const char* reader, CardFailure* failure);
/* Sends one command APDU and collects the whole answer, following 61xx with
 * GET RESPONSE and 6Cxx with the command again with that length, so that
 * T=0 and T=1 cards look alike. */
int cardChannel_exchange(CardChannel* channel, const unsigned char* command, size_t length,
                         CardAnswer* answer, CardFailure* failure);
/* Disconnects and releases the context; safe on a channel in any state. */
void cardChannel_close(CardChannel* channel);

#endif
