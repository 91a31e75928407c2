/*
 * A pcsc-lite reader driver (IFD handler) for tests: two readers and an
 * EMV-style payment card with known records, so that the card adapters can
 * be tested through a real pcscd without hardware.
 *
 * Everything a test controls lives in the folder named by the environment
 * variable KORVIDANE_TESTCARD_DIR, which pcscd inherits:
 *   card<N>    present while reader N (0 or 1) holds a card; its words
 *              choose the card: "T=0" (default "T=1"), "nopse" (no payment
 *              directory), "gpo77" (template 77 processing options),
 *              "notries" (no try counter through GET DATA), "mute" (a card
 *              that never answers its reset),
 *              "remove-after=K" (the card is pulled after its K-th command)
 *   tries<N>   PIN tries left on the card of reader N; written by the card,
 *              so a lock-out survives power cycles and reconnects
 *   reader<N>  written when pcscd has opened reader N
 * The PIN is 1234; three wrong PINs block it.
 */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <PCSC/ifdhandler.h>

#define READERS 2
#define MOST_PIN_TRIES 3
#define CARD_PIN "1234"
#define LONGEST_RESPONSE 258

enum Selected { SELECTED_NONE, SELECTED_DIRECTORY, SELECTED_APPLICATION };

typedef struct Options {
    int t0;
    int noDirectory;
    int template77;
    int noTryCounter;
    int mute;
    long removeAfter;
} Options;

typedef struct Reader {
    int open;
    DWORD lun;
    int powered;
    Options options;
    long commands;
    enum Selected selected;
    unsigned char pending[LONGEST_RESPONSE];
    size_t pendingLength;
} Reader;

typedef struct Response {
    unsigned char bytes[LONGEST_RESPONSE];
    size_t length;
} Response;

static Reader readers[READERS];
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static int wakeFd = -1;

static const unsigned char atrT1[] = {0x3B, 0x84, 0x01, 0x4B, 0x56, 0x44, 0x4E, 0x92};
static const unsigned char atrT0[] = {0x3B, 0x04, 0x4B, 0x56, 0x44, 0x4E};

static const unsigned char directoryName[] = "1PAY.SYS.DDF01";
static const unsigned char applicationId[] = {0xA0, 0x00, 0x00, 0x00, 0x03, 0x10, 0x10};
#define LABEL "KORVIDANE DEBIT"
#define HOLDER "TEST/KORVIDANE"

/* Records of the application: SFI 1 record 1, SFI 2 records 1 and 2. */
static const unsigned char recordTrack[] = {0x70, 0x28, 0x57, 0x11, 0x47, 0x61, 0x73, 0x90, 0x01, 0x01, 0x00,
                                            0x10, 0xD2, 0x91, 0x22, 0x01, 0x00, 0x00, 0x00, 0x00, 0x0F, 0x5F,
                                            0x20, 0x0E, 'T',  'E',  'S',  'T',  '/',  'K',  'O',  'R',  'V',
                                            'I',  'D',  'A',  'N',  'E',  0x9F, 0x1F, 0x01, 0x00};
static const unsigned char recordNumber[] = {0x70, 0x10, 0x5A, 0x08, 0x47, 0x61, 0x73, 0x90, 0x01,
                                             0x01, 0x00, 0x10, 0x5F, 0x24, 0x03, 0x29, 0x12, 0x31};
static const unsigned char recordRules[] = {0x70, 0x0A, 0x8E, 0x08, 0x00, 0x00,
                                            0x00, 0x00, 0x00, 0x00, 0x42, 0x03};
static const unsigned char directoryRecord[] = {0x70, 0x1C, 0x61, 0x1A, 0x4F, 0x07, 0xA0, 0x00, 0x00, 0x00,
                                                0x03, 0x10, 0x10, 0x50, 0x0F, 'K',  'O',  'R',  'V',  'I',
                                                'D',  'A',  'N',  'E',  ' ',  'D',  'E',  'B',  'I',  'T'};
static const unsigned char fileLocator[] = {0x08, 0x01, 0x01, 0x00, 0x10, 0x01, 0x02, 0x00};

static Reader* readerOf(DWORD lun) {
    for (int i = 0; i < READERS; i++)
        if (readers[i].open && readers[i].lun == lun) return &readers[i];
    return NULL;
}

static int indexOf(const Reader* reader) { return (int)(reader - readers); }

/* path of the control file name<N> of reader N; "" without the folder */
static void controlPath(char* path, size_t size, const char* name, int index) {
    const char* folder = getenv("KORVIDANE_TESTCARD_DIR");
    if (folder == NULL) folder = "";
    snprintf(path, size, "%s/%s%d", folder, name, index);
}

static int cardPresent(const Reader* reader) {
    char path[4096];
    controlPath(path, sizeof path, "card", indexOf(reader));
    struct stat status;
    return stat(path, &status) == 0;
}

static void readOptions(Reader* reader) {
    memset(&reader->options, 0, sizeof reader->options);
    char path[4096];
    controlPath(path, sizeof path, "card", indexOf(reader));
    FILE* file = fopen(path, "r");
    if (file == NULL) return;
    char word[64];
    while (fscanf(file, "%63s", word) == 1) {
        if (strcmp(word, "T=0") == 0) reader->options.t0 = 1;
        if (strcmp(word, "nopse") == 0) reader->options.noDirectory = 1;
        if (strcmp(word, "gpo77") == 0) reader->options.template77 = 1;
        if (strcmp(word, "notries") == 0) reader->options.noTryCounter = 1;
        if (strcmp(word, "mute") == 0) reader->options.mute = 1;
        if (strncmp(word, "remove-after=", 13) == 0)
            reader->options.removeAfter = strtol(word + 13, NULL, 10);
    }
    fclose(file);
}

static void pullCard(const Reader* reader) {
    char path[4096];
    controlPath(path, sizeof path, "card", indexOf(reader));
    unlink(path);
}

static int triesLeft(const Reader* reader) {
    char path[4096];
    controlPath(path, sizeof path, "tries", indexOf(reader));
    FILE* file = fopen(path, "r");
    int tries = MOST_PIN_TRIES;
    if (file != NULL) {
        if (fscanf(file, "%d", &tries) != 1) tries = 0;
        fclose(file);
    }
    return tries < 0 ? 0 : tries > MOST_PIN_TRIES ? MOST_PIN_TRIES : tries;
}

static void storeTries(const Reader* reader, int tries) {
    char path[4096];
    controlPath(path, sizeof path, "tries", indexOf(reader));
    FILE* file = fopen(path, "w");
    if (file == NULL) return;
    fprintf(file, "%d\n", tries);
    fclose(file);
}

static void markOpen(const Reader* reader) {
    char path[4096];
    controlPath(path, sizeof path, "reader", indexOf(reader));
    FILE* file = fopen(path, "w");
    if (file != NULL) fclose(file);
}

static void put(Response* response, const void* bytes, size_t length) {
    if (response->length + length > sizeof response->bytes - 2) return;
    memcpy(response->bytes + response->length, bytes, length);
    response->length += length;
}

static void putByte(Response* response, unsigned char byte) { put(response, &byte, 1); }

static void status(Response* response, unsigned short word) {
    putByte(response, (unsigned char)(word >> 8));
    putByte(response, (unsigned char)word);
}

static void selectFile(Reader* reader, const unsigned char* name, size_t length, Response* response) {
    if (length == sizeof directoryName - 1 && memcmp(name, directoryName, length) == 0 &&
        !reader->options.noDirectory) {
        static const unsigned char fci[] = {0x6F, 0x1E, 0x84, 0x0E, '1', 'P', 'A',  'Y',  '.',  'S',  'Y',
                                            'S',  '.',  'D',  'D',  'F', '0', '1',  0xA5, 0x0C, 0x88, 0x01,
                                            0x01, 0x5F, 0x2D, 0x02, 'e', 'n', 0x9F, 0x11, 0x01, 0x01};
        put(response, fci, sizeof fci);
        reader->selected = SELECTED_DIRECTORY;
        return;
    }
    if (length >= 5 && length <= sizeof applicationId && memcmp(name, applicationId, length) == 0) {
        static const unsigned char head[] = {0x6F, 0x1F, 0x84, 0x07, 0xA0, 0x00, 0x00, 0x00,
                                             0x03, 0x10, 0x10, 0xA5, 0x14, 0x50, 0x0F};
        put(response, head, sizeof head);
        put(response, LABEL, strlen(LABEL));
        static const unsigned char priority[] = {0x87, 0x01, 0x01};
        put(response, priority, sizeof priority);
        reader->selected = SELECTED_APPLICATION;
        return;
    }
    reader->selected = SELECTED_NONE;
    status(response, 0x6A82);
}

static void readRecord(const Reader* reader, unsigned char number, unsigned char reference,
                       Response* response) {
    if ((reference & 0x07) != 0x04) {
        status(response, 0x6A86);
        return;
    }
    int sfi = reference >> 3;
    const unsigned char* record = NULL;
    size_t length = 0;
    if (reader->selected == SELECTED_DIRECTORY && sfi == 1 && number == 1) {
        record = directoryRecord;
        length = sizeof directoryRecord;
    } else if (reader->selected == SELECTED_APPLICATION && sfi == 1 && number == 1) {
        record = recordTrack;
        length = sizeof recordTrack;
    } else if (reader->selected == SELECTED_APPLICATION && sfi == 2 && number == 1) {
        record = recordNumber;
        length = sizeof recordNumber;
    } else if (reader->selected == SELECTED_APPLICATION && sfi == 2 && number == 2) {
        record = recordRules;
        length = sizeof recordRules;
    }
    if (record == NULL) {
        status(response, 0x6A83);
        return;
    }
    put(response, record, length);
}

static void processingOptions(const Reader* reader, const unsigned char* data, size_t length,
                              Response* response) {
    if (reader->selected != SELECTED_APPLICATION) {
        status(response, 0x6985);
        return;
    }
    if (length != 2 || data[0] != 0x83 || data[1] != 0x00) {
        status(response, 0x6700);
        return;
    }
    static const unsigned char profile[] = {0x19, 0x80};
    if (reader->options.template77) {
        static const unsigned char head[] = {0x77, 0x0E, 0x82, 0x02};
        put(response, head, sizeof head);
        put(response, profile, sizeof profile);
        static const unsigned char locatorTag[] = {0x94, 0x08};
        put(response, locatorTag, sizeof locatorTag);
    } else {
        static const unsigned char head[] = {0x80, 0x0A};
        put(response, head, sizeof head);
        put(response, profile, sizeof profile);
    }
    put(response, fileLocator, sizeof fileLocator);
}

/* The plaintext PIN block: 2N, then N digits packed two a byte, F-filled. */
static int pinBlockHolds(const unsigned char* block, size_t length, char* pin) {
    if (length != 8 || (block[0] >> 4) != 2) return 0;
    int digits = block[0] & 0x0F;
    if (digits < 4 || digits > 12) return 0;
    for (int i = 0; i < 14; i++) {
        int nibble = i % 2 == 0 ? block[1 + i / 2] >> 4 : block[1 + i / 2] & 0x0F;
        if (i < digits && nibble > 9) return 0;
        if (i >= digits && nibble != 0x0F) return 0;
        if (i < digits) pin[i] = (char)('0' + nibble);
    }
    pin[digits] = '\0';
    return 1;
}

static void verify(const Reader* reader, unsigned char qualifier, const unsigned char* data, size_t length,
                   Response* response) {
    if (qualifier != 0x80) {
        status(response, 0x6A86);
        return;
    }
    int tries = triesLeft(reader);
    if (tries == 0) {
        status(response, 0x6983);
        return;
    }
    if (length == 0) {
        status(response, (unsigned short)(0x63C0 | tries));
        return;
    }
    char pin[13];
    if (!pinBlockHolds(data, length, pin)) {
        status(response, 0x6A80);
        return;
    }
    if (strcmp(pin, CARD_PIN) == 0) {
        storeTries(reader, MOST_PIN_TRIES);
        status(response, 0x9000);
        return;
    }
    storeTries(reader, --tries);
    status(response, tries == 0 ? 0x6983 : (unsigned short)(0x63C0 | tries));
}

static void getData(const Reader* reader, unsigned char high, unsigned char low, Response* response) {
    if (high != 0x9F || low != 0x17 || reader->options.noTryCounter) {
        status(response, 0x6A88);
        return;
    }
    const unsigned char counter[] = {0x9F, 0x17, 0x01, (unsigned char)triesLeft(reader)};
    put(response, counter, sizeof counter);
}

/* A command in its APDU form: header, then Lc and data and/or Le. */
typedef struct Command {
    unsigned char cla, ins, p1, p2;
    const unsigned char* data;
    size_t length;
    int hasLe;
    size_t le;
} Command;

static int parse(const unsigned char* apdu, size_t length, Command* command) {
    if (length < 4) return 0;
    memset(command, 0, sizeof *command);
    command->cla = apdu[0];
    command->ins = apdu[1];
    command->p1 = apdu[2];
    command->p2 = apdu[3];
    if (length == 4) return 1;
    if (length == 5) {
        command->hasLe = 1;
        command->le = apdu[4] == 0 ? 256 : apdu[4];
        return 1;
    }
    size_t lc = apdu[4];
    if (lc == 0 || length < 5 + lc || length > 6 + lc) return 0;
    command->data = apdu + 5;
    command->length = lc;
    if (length == 6 + lc) {
        command->hasLe = 1;
        command->le = apdu[5 + lc] == 0 ? 256 : apdu[5 + lc];
    }
    return 1;
}

/* The card's answer to one command, data then status word, before the
 * protocol decides how it travels. */
static void execute(Reader* reader, const Command* command, Response* response) {
    if (command->cla != 0x00 && command->cla != 0x80) {
        status(response, 0x6E00);
        return;
    }
    switch (command->ins) {
    case 0xA4:
        if (command->p1 != 0x04)
            status(response, 0x6A86);
        else
            selectFile(reader, command->data, command->length, response);
        return;
    case 0xB2:
        readRecord(reader, command->p1, command->p2, response);
        return;
    case 0xA8:
        processingOptions(reader, command->data, command->length, response);
        return;
    case 0x20:
        verify(reader, command->p2, command->data, command->length, response);
        return;
    case 0xCA:
        getData(reader, command->p1, command->p2, response);
        return;
    default:
        status(response, 0x6D00);
    }
}

static int hasStatus(const Response* response) { return response->length == 2; }

static void answerT1(Reader* reader, const Command* command, Response* answer) {
    execute(reader, command, answer);
    if (!hasStatus(answer)) status(answer, 0x9000);
}

/* T=0: a command with data leaves its answer for GET RESPONSE (61xx); a
 * command that expects data must name its exact length (else 6Cxx). */
static void answerT0(Reader* reader, const Command* command, size_t apduLength, Response* answer) {
    if (command->ins == 0xC0) {
        size_t pending = reader->pendingLength;
        if (pending == 0)
            status(answer, 0x6985);
        else if (!command->hasLe || command->data != NULL || command->le != pending)
            status(answer, (unsigned short)(0x6C00 | pending));
        else {
            put(answer, reader->pending, pending);
            status(answer, 0x9000);
            reader->pendingLength = 0;
        }
        return;
    }
    reader->pendingLength = 0;
    if (command->data != NULL && apduLength != 5 + command->length) {
        status(answer, 0x6700);
        return;
    }
    Response result = {{0}, 0};
    execute(reader, command, &result);
    if (hasStatus(&result)) {
        put(answer, result.bytes, 2);
        return;
    }
    if (command->data != NULL) {
        memcpy(reader->pending, result.bytes, result.length);
        reader->pendingLength = result.length;
        status(answer, (unsigned short)(0x6100 | (result.length & 0xFF)));
    } else if (!command->hasLe || command->le != result.length)
        status(answer, (unsigned short)(0x6C00 | (result.length & 0xFF)));
    else {
        put(answer, result.bytes, result.length);
        status(answer, 0x9000);
    }
}

/* The device name ends in the reader's number. */
RESPONSECODE IFDHCreateChannelByName(DWORD Lun, LPSTR DeviceName) {
    size_t length = strlen(DeviceName);
    if (length == 0 || DeviceName[length - 1] < '0' || DeviceName[length - 1] >= '0' + READERS)
        return IFD_NO_SUCH_DEVICE;
    int index = DeviceName[length - 1] - '0';
    pthread_mutex_lock(&lock);
    Reader* reader = &readers[index];
    memset(reader, 0, sizeof *reader);
    reader->open = 1;
    reader->lun = Lun;
    if (wakeFd < 0) wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    markOpen(reader);
    pthread_mutex_unlock(&lock);
    return IFD_SUCCESS;
}

RESPONSECODE IFDHCreateChannel(DWORD Lun, DWORD Channel) {
    char name[24];
    snprintf(name, sizeof name, "channel%lu", (unsigned long)Channel);
    return IFDHCreateChannelByName(Lun, name);
}

RESPONSECODE IFDHCloseChannel(DWORD Lun) {
    pthread_mutex_lock(&lock);
    Reader* reader = readerOf(Lun);
    if (reader != NULL) reader->open = 0;
    pthread_mutex_unlock(&lock);
    return IFD_SUCCESS;
}

/* pcscd's event thread waits here for a change in the control folder
 * instead of polling the card's presence every few hundred milliseconds. */
static RESPONSECODE waitForChange(DWORD Lun, int timeout) {
    (void)Lun;
    const char* folder = getenv("KORVIDANE_TESTCARD_DIR");
    int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0 || folder == NULL ||
        inotify_add_watch(watch, folder, IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM) < 0) {
        if (watch >= 0) close(watch);
        return IFD_COMMUNICATION_ERROR;
    }
    struct pollfd fds[2] = {{watch, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    poll(fds, 2, timeout);
    close(watch);
    return IFD_SUCCESS;
}

static RESPONSECODE stopWaiting(DWORD Lun) {
    (void)Lun;
    uint64_t one = 1;
    if (write(wakeFd, &one, sizeof one) < 0) return IFD_COMMUNICATION_ERROR;
    return IFD_SUCCESS;
}

static RESPONSECODE giveByte(PDWORD Length, PUCHAR Value, UCHAR byte) {
    if (*Length < 1) return IFD_ERROR_INSUFFICIENT_BUFFER;
    *Length = 1;
    *Value = byte;
    return IFD_SUCCESS;
}

static RESPONSECODE givePointer(PDWORD Length, PUCHAR Value, void* pointer) {
    if (*Length < sizeof pointer) return IFD_ERROR_INSUFFICIENT_BUFFER;
    *Length = sizeof pointer;
    memcpy(Value, &pointer, sizeof pointer);
    return IFD_SUCCESS;
}

static const unsigned char* atrOf(const Reader* reader, DWORD* length) {
    *length = reader->options.t0 ? sizeof atrT0 : sizeof atrT1;
    return reader->options.t0 ? atrT0 : atrT1;
}

RESPONSECODE IFDHGetCapabilities(DWORD Lun, DWORD Tag, PDWORD Length, PUCHAR Value) {
    switch (Tag) {
    case TAG_IFD_SIMULTANEOUS_ACCESS:
        return giveByte(Length, Value, READERS);
    case TAG_IFD_SLOTS_NUMBER:
        return giveByte(Length, Value, 1);
    case TAG_IFD_THREAD_SAFE:
        return giveByte(Length, Value, 1);
    case TAG_IFD_SLOT_THREAD_SAFE:
        return giveByte(Length, Value, 0);
    case TAG_IFD_POLLING_THREAD_KILLABLE:
        return giveByte(Length, Value, 0);
    case TAG_IFD_POLLING_THREAD_WITH_TIMEOUT:
        return givePointer(Length, Value, (void*)waitForChange);
    case TAG_IFD_STOP_POLLING_THREAD:
        return givePointer(Length, Value, (void*)stopWaiting);
    case TAG_IFD_ATR: {
        pthread_mutex_lock(&lock);
        Reader* reader = readerOf(Lun);
        RESPONSECODE code = IFD_ICC_NOT_PRESENT;
        if (reader != NULL && reader->powered) {
            DWORD atrLength = 0;
            const unsigned char* atr = atrOf(reader, &atrLength);
            code = *Length < atrLength ? IFD_ERROR_INSUFFICIENT_BUFFER : IFD_SUCCESS;
            if (code == IFD_SUCCESS) {
                memcpy(Value, atr, atrLength);
                *Length = atrLength;
            }
        }
        pthread_mutex_unlock(&lock);
        return code;
    }
    default:
        return IFD_ERROR_TAG;
    }
}

RESPONSECODE IFDHSetCapabilities(DWORD Lun, DWORD Tag, DWORD Length, PUCHAR Value) {
    (void)Lun;
    (void)Tag;
    (void)Length;
    (void)Value;
    return IFD_NOT_SUPPORTED;
}

RESPONSECODE IFDHSetProtocolParameters(DWORD Lun, DWORD Protocol, UCHAR Flags, UCHAR PTS1, UCHAR PTS2,
                                       UCHAR PTS3) {
    (void)Flags;
    (void)PTS1;
    (void)PTS2;
    (void)PTS3;
    pthread_mutex_lock(&lock);
    Reader* reader = readerOf(Lun);
    RESPONSECODE code = IFD_COMMUNICATION_ERROR;
    if (reader != NULL && reader->powered)
        code = Protocol == (reader->options.t0 ? SCARD_PROTOCOL_T0 : SCARD_PROTOCOL_T1)
                   ? IFD_SUCCESS
                   : IFD_PROTOCOL_NOT_SUPPORTED;
    pthread_mutex_unlock(&lock);
    return code;
}

RESPONSECODE IFDHPowerICC(DWORD Lun, DWORD Action, PUCHAR Atr, PDWORD AtrLength) {
    pthread_mutex_lock(&lock);
    Reader* reader = readerOf(Lun);
    RESPONSECODE code = IFD_SUCCESS;
    if (reader == NULL)
        code = IFD_NO_SUCH_DEVICE;
    else if (Action == IFD_POWER_DOWN) {
        reader->powered = 0;
        if (AtrLength != NULL) *AtrLength = 0;
    } else if (!cardPresent(reader)) {
        reader->powered = 0;
        code = IFD_ERROR_POWER_ACTION;
    } else if (readOptions(reader), reader->options.mute) {
        reader->powered = 0;
        code = IFD_ERROR_POWER_ACTION;
    } else {
        reader->powered = 1;
        reader->commands = 0;
        reader->selected = SELECTED_NONE;
        reader->pendingLength = 0;
        DWORD length = 0;
        const unsigned char* atr = atrOf(reader, &length);
        if (*AtrLength < length)
            code = IFD_ERROR_INSUFFICIENT_BUFFER;
        else {
            memcpy(Atr, atr, length);
            *AtrLength = length;
        }
    }
    pthread_mutex_unlock(&lock);
    return code;
}

RESPONSECODE IFDHTransmitToICC(DWORD Lun, SCARD_IO_HEADER SendPci, PUCHAR TxBuffer, DWORD TxLength,
                               PUCHAR RxBuffer, PDWORD RxLength, PSCARD_IO_HEADER RecvPci) {
    (void)SendPci;
    if (RecvPci != NULL) RecvPci->Protocol = SendPci.Protocol;
    pthread_mutex_lock(&lock);
    Reader* reader = readerOf(Lun);
    RESPONSECODE code = IFD_SUCCESS;
    Response answer = {{0}, 0};
    Command command;
    if (reader == NULL)
        code = IFD_NO_SUCH_DEVICE;
    else if (!reader->powered || !cardPresent(reader))
        code = IFD_ICC_NOT_PRESENT;
    else if (reader->options.removeAfter > 0 && ++reader->commands > reader->options.removeAfter) {
        pullCard(reader);
        reader->powered = 0;
        code = IFD_ICC_NOT_PRESENT;
    } else if (!parse(TxBuffer, TxLength, &command))
        status(&answer, 0x6700);
    else if (reader->options.t0)
        answerT0(reader, &command, TxLength, &answer);
    else
        answerT1(reader, &command, &answer);
    if (code == IFD_SUCCESS && *RxLength < answer.length) code = IFD_ERROR_INSUFFICIENT_BUFFER;
    if (code == IFD_SUCCESS) {
        memcpy(RxBuffer, answer.bytes, answer.length);
        *RxLength = answer.length;
    } else
        *RxLength = 0;
    pthread_mutex_unlock(&lock);
    return code;
}

RESPONSECODE IFDHControl(DWORD Lun, DWORD dwControlCode, PUCHAR TxBuffer, DWORD TxLength, PUCHAR RxBuffer,
                         DWORD RxLength, LPDWORD pdwBytesReturned) {
    (void)Lun;
    (void)dwControlCode;
    (void)TxBuffer;
    (void)TxLength;
    (void)RxBuffer;
    (void)RxLength;
    if (pdwBytesReturned != NULL) *pdwBytesReturned = 0;
    return IFD_ERROR_NOT_SUPPORTED;
}

RESPONSECODE IFDHICCPresence(DWORD Lun) {
    pthread_mutex_lock(&lock);
    Reader* reader = readerOf(Lun);
    RESPONSECODE code = reader == NULL        ? IFD_NO_SUCH_DEVICE
                        : cardPresent(reader) ? IFD_ICC_PRESENT
                                              : IFD_ICC_NOT_PRESENT;
    if (reader != NULL && code == IFD_ICC_NOT_PRESENT) reader->powered = 0;
    pthread_mutex_unlock(&lock);
    return code;
}
