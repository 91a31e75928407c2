/*
 * Talks to the payment application of a chip card: it selects the application, gets its processing
 * options, reads the records these point to and checks the offline PIN. The steps build on each
 * other, as selection yields the options list that the processing options command must satisfy,
 * and its answer yields the file locator that drives the record reading. Answers are picked apart
 * by one recursive tag search, whose results point into the answer's buffer. A failed exchange
 * ends a step with the failure set, while a status word the card answers is judged by each step
 * for itself.
 */
#include "emv.h"

#include <stdio.h>
#include <string.h>

/* Records read at most, whatever the file locator says. */
#define MOST_RECORDS 64
/* Bounds the recursion of findWithin, as the nesting depth is dictated by the card's bytes. */
#define MOST_NESTING 8

static const unsigned char directoryName[] = "1PAY.SYS.DDF01";

/* Well-known payment applications, tried when the card has no directory. */
static const struct {
    /* The ids are 6 to 8 bytes long, so the length tells where the zero filling of id starts. */
    unsigned char length;
    unsigned char id[8];
} knownApplications[] = {
    {7, {0xA0, 0x00, 0x00, 0x00, 0x03, 0x10, 0x10}},       /* Visa */
    {7, {0xA0, 0x00, 0x00, 0x00, 0x04, 0x10, 0x10}},       /* Mastercard */
    {7, {0xA0, 0x00, 0x00, 0x00, 0x04, 0x30, 0x60}},       /* Maestro */
    {6, {0xA0, 0x00, 0x00, 0x00, 0x25, 0x01}},             /* American Express */
    {7, {0xA0, 0x00, 0x00, 0x00, 0x65, 0x10, 0x10}},       /* JCB */
    {7, {0xA0, 0x00, 0x00, 0x01, 0x52, 0x30, 0x10}},       /* Discover */
    {8, {0xA0, 0x00, 0x00, 0x03, 0x33, 0x01, 0x01, 0x01}}, /* UnionPay */
};

/* One BER-TLV object at data: its tag, value and total size; 0 when the
 * bytes do not hold a whole object. */
static int readObject(const unsigned char* data, size_t length, unsigned* tag, int* constructed,
                      size_t* valueStart, size_t* valueLength) {
    size_t at = 0;
    if (length == 0) return 0;
    *constructed = (data[0] & 0x20) != 0;
    *tag = data[at++];
    if ((*tag & 0x1F) == 0x1F) {
        /* Low five bits all set announce further tag bytes, each with its high bit set except the
           last: 9F 38 becomes 0x9F38. The limit on at keeps a tag within four bytes, which is what
           unsigned holds. */
        do {
            if (at >= length || at > 3) return 0;
            *tag = *tag << 8 | data[at];
        } while ((data[at++] & 0x80) != 0);
    }
    if (at >= length) return 0;
    size_t size = data[at++];
    /* A high bit makes this the count of length bytes that follow: 81 90 means 144 bytes, 82 01 00
       means 256. The indefinite form (80) and more than two length bytes are refused. */
    if (size & 0x80) {
        size_t bytes = size & 0x7F;
        if (bytes == 0 || bytes > 2 || at + bytes > length) return 0;
        size = 0;
        while (bytes-- > 0) size = size << 8 | data[at++];
    }
    /* Subtracting is sound because at never exceeds length here; the test keeps the value inside
       the buffer. */
    if (size > length - at) return 0;
    *valueStart = at;
    *valueLength = size;
    return 1;
}

/* Searches depth first, in the order of the bytes, so the first match wins, including one nested
   in an earlier object. */
static int findWithin(const unsigned char* data, size_t length, unsigned tag, const unsigned char** value,
                      size_t* valueLength, int depth) {
    size_t at = 0;
    while (at < length) {
        /* padding between objects */
        if (data[at] == 0x00 || data[at] == 0xFF) {
            ++at;
            continue;
        }
        unsigned found = 0;
        int constructed = 0;
        size_t start = 0, size = 0;
        /* Without a whole object the start of the next one is unknown, so this level ends; an
           enclosing level still goes on behind its own object. */
        if (!readObject(data + at, length - at, &found, &constructed, &start, &size)) return 0;
        if (found == tag) {
            *value = data + at + start;
            *valueLength = size;
            return 1;
        }
        if (constructed && depth < MOST_NESTING &&
            findWithin(data + at + start, size, tag, value, valueLength, depth + 1))
            return 1;
        at += start + size;
    }
    return 0;
}

/* The value is a pointer into data, valid only as long as that buffer is unchanged. When nothing
   is found, value and valueLength keep what they held. */
int emv_find(const unsigned char* data, size_t length, unsigned tag, const unsigned char** value,
             size_t* valueLength) {
    return findWithin(data, length, tag, value, valueLength, 0);
}

/* The name may have at most 16 bytes, the room the command leaves for it; callers keep to that. A
   name of 7 bytes makes a command of 13: five header bytes, the name and the expected length. */
static int selectByName(CardChannel* channel, const unsigned char* name, size_t length, CardAnswer* answer,
                        CardFailure* failure) {
    unsigned char command[5 + 16 + 1] = {0x00, 0xA4, 0x04, 0x00, (unsigned char)length};
    memcpy(command + 5, name, length);
    command[5 + length] = 0x00;
    return cardChannel_exchange(channel, command, length + 6, answer, failure);
}

/* Bytes outside printable ASCII become question marks, and trailing spaces are dropped. The text
   is cut to size - 1 characters, so size must be at least 1. */
static void copyText(char* out, size_t size, const unsigned char* value, size_t length) {
    size_t kept = 0;
    for (size_t i = 0; i < length && kept + 1 < size; ++i)
        out[kept++] = value[i] >= 0x20 && value[i] < 0x7F ? (char)value[i] : '?';
    while (kept > 0 && out[kept - 1] == ' ') --kept;
    out[kept] = '\0';
}

/* Takes the application's details from its SELECT answer. */
static int acceptApplication(const CardAnswer* answer, const unsigned char* id, size_t idLength,
                             EmvApplication* application) {
    if (answer->status != 0x9000 || idLength > sizeof application->id) return 0;
    memset(application, 0, sizeof *application);
    const unsigned char* value = NULL;
    size_t length = 0;
    /* The name the card itself reports replaces the one asked for, since a card may answer to the
       beginning of a longer id. */
    if (emv_find(answer->data, answer->length, 0x84, &value, &length) && length >= 5 &&
        length <= sizeof application->id) {
        id = value;
        idLength = length;
    }
    memcpy(application->id, id, idLength);
    application->idLength = idLength;
    if (emv_find(answer->data, answer->length, 0x50, &value, &length))
        copyText(application->label, sizeof application->label, value, length);
    if (emv_find(answer->data, answer->length, 0x9F38, &value, &length) &&
        length <= sizeof application->dol) {
        memcpy(application->dol, value, length);
        application->dolLength = length;
    }
    return 1;
}

/* The first application id that the payment directory lists. */
static int directoryApplication(CardChannel* channel, unsigned char* id, size_t* idLength,
                                CardFailure* failure, int* failed) {
    CardAnswer answer;
    *failed = 0;
    /* The size less one leaves out the string's closing NUL. The failed flag separates a broken
       exchange from a card that merely has no directory, as both return 0. */
    if (!selectByName(channel, directoryName, sizeof directoryName - 1, &answer, failure))
        return *failed = 1, 0;
    const unsigned char* value = NULL;
    size_t length = 0;
    if (answer.status != 0x9000 || !emv_find(answer.data, answer.length, 0x88, &value, &length) ||
        length != 1)
        return 0;
    unsigned char sfi = value[0];
    /* The first record the card refuses ends the directory; a record without a usable id is just
       passed over. */
    for (unsigned char record = 1; record <= 16; ++record) {
        /* The file number sits in the upper five bits and 4 says that the third byte is a record
           number: file 1 gives 0x0C. */
        const unsigned char command[] = {0x00, 0xB2, record, (unsigned char)(sfi << 3 | 4), 0x00};
        if (!cardChannel_exchange(channel, command, sizeof command, &answer, failure)) return *failed = 1, 0;
        if (answer.status != 0x9000) return 0;
        /* The upper limit of 16 is the size of the caller's id buffer. */
        if (emv_find(answer.data, answer.length, 0x4F, &value, &length) && length >= 5 && length <= 16) {
            memcpy(id, value, length);
            *idLength = length;
            return 1;
        }
    }
    return 0;
}

/* Tries the directory's application first and then the known ids in table order. A card that
   refuses the id from its own directory still gets the known ones. */
int emv_selectApplication(CardChannel* channel, EmvApplication* application, CardFailure* failure) {
    unsigned char id[16];
    size_t idLength = 0;
    int failed = 0;
    CardAnswer answer;
    if (directoryApplication(channel, id, &idLength, failure, &failed)) {
        if (!selectByName(channel, id, idLength, &answer, failure)) return 0;
        if (acceptApplication(&answer, id, idLength, application)) return 1;
    }
    /* After a failed exchange the failure is already set, and further commands would only fail
       again or hide it. */
    if (failed) return 0;
    for (size_t i = 0; i < sizeof knownApplications / sizeof knownApplications[0]; ++i) {
        const unsigned char* known = knownApplications[i].id;
        size_t length = knownApplications[i].length;
        if (!selectByName(channel, known, length, &answer, failure)) return 0;
        if (acceptApplication(&answer, known, length, application)) return 1;
    }
    cardChannel_failWith(failure, "NoPaymentApplication", "The card in %s has no payment application",
                         channel->reader);
    return 0;
}

/* The data the processing options list asks for, all zeros: the test-free
 * answer a terminal without those data gives. */
static int dolData(const EmvApplication* application, size_t* total) {
    *total = 0;
    size_t at = 0;
    while (at < application->dolLength) {
        /* Steps over the tag to reach the length byte behind it. The list 9F 66 04 9F 02 06 asks
           for 4 + 6 = 10 bytes. */
        if ((application->dol[at++] & 0x1F) == 0x1F)
            while (at < application->dolLength && (application->dol[at++] & 0x80) != 0) {}
        if (at >= application->dolLength) return 0;
        *total += application->dol[at++];
    }
    return *total <= 250;
}

int emv_processingOptions(CardChannel* channel, const EmvApplication* application, unsigned char* afl,
                          size_t* aflLength, CardFailure* failure) {
    size_t dataLength = 0;
    if (!dolData(application, &dataLength)) {
        cardChannel_failWith(failure, "CardError", "The card's processing options list is malformed");
        return 0;
    }
    /* The bytes not listed are zero, which supplies the data itself. For 10 bytes of data the
       command has length byte 12, then 83 0A, ten zeros and the expected length, 18 bytes in all. */
    unsigned char command[5 + 2 + 250 + 1] = {
        0x80, 0xA8, 0x00, 0x00, (unsigned char)(dataLength + 2), 0x83, (unsigned char)dataLength};
    command[7 + dataLength] = 0x00;
    CardAnswer answer;
    if (!cardChannel_exchange(channel, command, 8 + dataLength, &answer, failure)) return 0;
    if (answer.status != 0x9000) {
        cardChannel_failWith(failure, "CardError", "GET PROCESSING OPTIONS answered %04X", answer.status);
        return 0;
    }
    const unsigned char* value = NULL;
    size_t length = 0;
    /* The answer comes in one of two forms: tag 80 holds two profile bytes and then the locator,
       while otherwise the locator has its own tag 94, found even inside a template. */
    if (emv_find(answer.data, answer.length, 0x80, &value, &length) && length >= 2) {
        value += 2; /* the application interchange profile */
        length -= 2;
    } else if (!emv_find(answer.data, answer.length, 0x94, &value, &length))
        length = 1; /* neither form: malformed */
    /* Locator entries have four bytes, and 252 bytes, or 63 entries, is the room the caller's afl
       must have. An empty locator passes here and fails later for want of a card number. */
    if (length % 4 != 0 || length > 252) {
        cardChannel_failWith(failure, "CardError", "The card's file locator is malformed");
        return 0;
    }
    memcpy(afl, value, length);
    *aflLength = length;
    return 1;
}

/* Takes the high half of each byte first and stops at the first half that is no decimal digit,
   such as the F that pads an odd count: 12 34 5F gives 12345. */
static void bcdDigits(char* out, size_t size, const unsigned char* value, size_t length) {
    size_t kept = 0;
    for (size_t i = 0; i < length * 2 && kept + 1 < size; ++i) {
        int nibble = i % 2 == 0 ? value[i / 2] >> 4 : value[i / 2] & 0x0F;
        if (nibble > 9) break;
        out[kept++] = (char)('0' + nibble);
    }
    out[kept] = '\0';
}

/* Values out of range leave the expiry as it was. Year 27 and month 3 give 2027-03. */
static void keepExpiry(EmvCardData* data, int year, int month) {
    if (year >= 0 && year <= 99 && month >= 1 && month <= 12)
        snprintf(data->expiry, sizeof data->expiry, "20%02d-%02d", year, month);
}

/* The card number, expiry and name of one record; track 2 only fills what
 * the record's own tags do not. */
static void keepRecord(EmvCardData* data, const CardAnswer* record) {
    const unsigned char* value = NULL;
    size_t length = 0;
    if (emv_find(record->data, record->length, 0x5A, &value, &length))
        bcdDigits(data->account, sizeof data->account, value, length);
    /* The three bytes are year, month and day in BCD, and the day is not used: 27 03 31 gives 27
       and 3. */
    if (emv_find(record->data, record->length, 0x5F24, &value, &length) && length == 3)
        keepExpiry(data, (value[0] >> 4) * 10 + (value[0] & 0x0F), (value[1] >> 4) * 10 + (value[1] & 0x0F));
    if (emv_find(record->data, record->length, 0x5F20, &value, &length))
        copyText(data->holder, sizeof data->holder, value, length);
    if (emv_find(record->data, record->length, 0x57, &value, &length)) {
        char track[40];
        size_t digits = 0;
        /* Spells each half byte as a character; A to D all become the separator D, while E and F
           become F. */
        for (size_t i = 0; i < length * 2 && digits + 1 < sizeof track; ++i)
            track[digits++] = "0123456789DDDDFF"[i % 2 == 0 ? value[i / 2] >> 4 : value[i / 2] & 0x0F];
        track[digits] = '\0';
        char* separator = strchr(track, 'D');
        /* The digits before the separator are the card number, kept only when no record so far
           gave one and it fits with its NUL. */
        if (separator != NULL && data->account[0] == '\0' &&
            (size_t)(separator - track) < sizeof data->account) {
            memcpy(data->account, track, (size_t)(separator - track));
            data->account[separator - track] = '\0';
        }
        /* Needs the separator and four characters after it, year then month: D2703 gives 2027-03. */
        if (separator != NULL && data->expiry[0] == '\0' && strlen(separator) >= 5)
            keepExpiry(data, (separator[1] - '0') * 10 + (separator[2] - '0'),
                       (separator[3] - '0') * 10 + (separator[4] - '0'));
    }
}

int emv_readRecords(CardChannel* channel, const unsigned char* afl, size_t aflLength, EmvCardData* data,
                    CardFailure* failure) {
    memset(data, 0, sizeof *data);
    int records = 0;
    /* Each entry names a file in the upper five bits of its first byte, then the first and last
       record. The entry 08 01 02 00 means records 1 and 2 of file 1; the fourth byte is not used. */
    for (size_t at = 0; at + 4 <= aflLength; at += 4) {
        unsigned char sfi = afl[at] >> 3;
        /* The counter is wider than a byte, so a last record of 255 still ends the loop. A first
           record of 0 reads nothing for that entry. */
        for (unsigned number = afl[at + 1]; number <= afl[at + 2] && number != 0; ++number) {
            /* The count runs across all entries, so many short ranges cannot exceed the limit
               either. */
            if (++records > MOST_RECORDS || sfi == 0 || sfi > 30) {
                cardChannel_failWith(failure, "CardError", "The card's file locator is malformed");
                return 0;
            }
            const unsigned char command[] = {0x00, 0xB2, (unsigned char)number, (unsigned char)(sfi << 3 | 4),
                                             0x00};
            CardAnswer record;
            if (!cardChannel_exchange(channel, command, sizeof command, &record, failure)) return 0;
            if (record.status != 0x9000) {
                cardChannel_failWith(failure, "CardError", "READ RECORD %u of SFI %u answered %04X", number,
                                     sfi, record.status);
                return 0;
            }
            keepRecord(data, &record);
        }
    }
    if (data->account[0] == '\0') {
        cardChannel_failWith(failure, "CardError", "The card's records hold no card number");
        return 0;
    }
    return 1;
}

/* Returns 0 only when the exchange fails. A card that does not tell its count gives -1 with
   success, so callers must keep that apart from 0, which means no tries left. */
int emv_pinTries(CardChannel* channel, CardFailure* failure, int* tries) {
    const unsigned char command[] = {0x80, 0xCA, 0x9F, 0x17, 0x00};
    CardAnswer answer;
    if (!cardChannel_exchange(channel, command, sizeof command, &answer, failure)) return 0;
    const unsigned char* value = NULL;
    size_t length = 0;
    *tries = answer.status == 0x9000 && emv_find(answer.data, answer.length, 0x9F17, &value, &length) &&
                     length == 1
                 ? value[0]
                 : -1;
    return 1;
}

/* The PIN must be 4 to 12 decimal digits, checked by the caller: the count goes into four bits and
   the digits are packed without a test. triesLeft changes only when the card reports a count. */
enum EmvPinOutcome emv_verifyPin(CardChannel* channel, const char* pin, int* triesLeft,
                                 CardFailure* failure) {
    size_t digits = strlen(pin);
    unsigned char command[13] = {0x00, 0x20, 0x00, 0x80, 0x08, (unsigned char)(0x20 | digits)};
    memset(command + 6, 0xFF, 7);
    /* Packs two digits to a byte over the FF filling: 1234 makes the block 24 12 34 FF FF FF FF
       FF, and an odd last digit keeps F in the lower half. */
    for (size_t i = 0; i < digits; ++i) {
        unsigned char* byte = &command[6 + i / 2];
        unsigned char nibble = (unsigned char)(pin[i] - '0');
        *byte = i % 2 == 0 ? (unsigned char)(nibble << 4 | 0x0F) : (unsigned char)((*byte & 0xF0) | nibble);
    }
    CardAnswer answer;
    int sent = cardChannel_exchange(channel, command, sizeof command, &answer, failure);
    memset(command, 0, sizeof command);
    if (!sent) return EMV_PIN_FAILED;
    memset(answer.data, 0, answer.length);
    if (answer.status == 0x9000) return EMV_PIN_VERIFIED;
    if (answer.status == 0x6983 || answer.status == 0x6984) return EMV_PIN_BLOCKED;
    /* The last digit of 63Cx is the count left: 63C2 is a wrong PIN with two tries to go, and 63C0
       counts as blocked. */
    if ((answer.status & 0xFFF0) == 0x63C0) {
        *triesLeft = answer.status & 0x0F;
        return *triesLeft == 0 ? EMV_PIN_BLOCKED : EMV_PIN_WRONG;
    }
    cardChannel_failWith(failure, "CardError", "VERIFY answered %04X", answer.status);
    return EMV_PIN_FAILED;
}
