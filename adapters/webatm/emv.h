/*
 * The EMV steps of the bank card reader: choosing the payment application,
 * reading the records its file locator names, and the offline PIN.
 */
#ifndef KORVIDANE_EMV_H
#define KORVIDANE_EMV_H

#include <stddef.h>

#include "card_channel.h"

/* The value of tag in BER-TLV data, searched through constructed objects;
 * 1 and value/valueLength set when found. */
int emv_find(const unsigned char* data, size_t length, unsigned tag, const unsigned char** value,
             size_t* valueLength);

typedef struct EmvApplication {
    unsigned char id[16];
    size_t idLength;
    char label[17];
    unsigned char dol[252]; /* the processing options data object list */
    size_t dolLength;
} EmvApplication;

typedef struct EmvCardData {
    char account[20]; /* digits */
    char expiry[8];   /* YYYY-MM */
    char holder[27];
} EmvCardData;

/* Selects the payment directory's first application, or else the first
 * known payment application the card has. */
int emv_selectApplication(CardChannel* channel, EmvApplication* application, CardFailure* failure);
/* GET PROCESSING OPTIONS on the selected application; afl receives the file
 * locator (4 bytes an entry). */
int emv_processingOptions(CardChannel* channel, const EmvApplication* application, unsigned char* afl,
                          size_t* aflLength, CardFailure* failure);
/* Reads the records of afl and keeps the card number, expiry and name. */
int emv_readRecords(CardChannel* channel, const unsigned char* afl, size_t aflLength, EmvCardData* data,
                    CardFailure* failure);
/* The PIN tries left (GET DATA 9F17), or -1 when the card does not give them. */
int emv_pinTries(CardChannel* channel, CardFailure* failure, int* tries);

/* The offline PIN check's outcomes. */
enum EmvPinOutcome { EMV_PIN_VERIFIED, EMV_PIN_WRONG, EMV_PIN_BLOCKED, EMV_PIN_FAILED };
/* VERIFY with P2 0x80 and the plaintext PIN block of pin (4 to 12 digits);
 * triesLeft receives n of a 63Cn answer. */
enum EmvPinOutcome emv_verifyPin(CardChannel* channel, const char* pin, int* triesLeft, CardFailure* failure);

#endif
