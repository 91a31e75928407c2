/* The reader watcher thread and its record of changes. */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "watcher.h"

/* Readers listed beyond this many are ignored, and the buffers in listReaders and waitForChange
   are sized from it. */
#define MOST_READERS 16
/* Size of the event ring: event 65 overwrites event 1, since both fall in slot 1. */
#define KEPT_EVENTS 64
/* A cancel that comes just before the thread enters its wait is lost; the
 * wait then ends by itself after this long at most. */
#define LONGEST_WAIT_MS 250
/* Between tries to reach a stopped service. */
#define RETRY_MS 250
/* The PC/SC pseudo reader name whose state changes when a reader is attached or removed. */
#define PNP_READER "\\\\?PnP?\\Notification"

typedef struct Event {
    unsigned long sequence;
    char reader[MAX_READERNAME];
    /* Kept as a pointer, not copied, so the string must outlive the event. */
    const char* state;
    unsigned char atr[MAX_ATR_SIZE];
    DWORD atrLength;
} Event;

typedef struct Reader {
    char name[MAX_READERNAME];
    DWORD state;
    /* NULL until the first status arrives, which makes that first status count as a change. */
    const char* stateName;
    unsigned char atr[MAX_ATR_SIZE];
    DWORD atrLength;
} Reader;

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t wake = PTHREAD_COND_INITIALIZER;
static pthread_t thread;
/* Read and written without the lock by watcher_start and watcher_stop, so calls to those two must
   not overlap. */
static int running;
static int stopping;
static SCARDCONTEXT context;
/* Tells whether context may be used or released. While the thread runs, only the thread changes
   it, and under lock, so watcher_stop can test it and cancel in one step. */
static int hasContext;
static int serviceUp;

/* Guarded by lock. */
static Event events[KEPT_EVENTS];
static unsigned long lastSequence;

/* The thread's own view, touched only by the thread. */
static Reader readers[MOST_READERS];
static size_t readerCount;

/* Takes the lock itself, so a caller must not hold it. The number is raised before the slot is
   chosen, so sequences start at 1 and 0 can mean that nothing has been seen yet. */
static void record(const char* reader, const char* state, const unsigned char* atr, DWORD atrLength) {
    pthread_mutex_lock(&lock);
    Event* event = &events[++lastSequence % KEPT_EVENTS];
    event->sequence = lastSequence;
    snprintf(event->reader, sizeof event->reader, "%s", reader);
    event->state = state;
    event->atrLength = atrLength <= MAX_ATR_SIZE ? atrLength : 0;
    memcpy(event->atr, atr, event->atrLength);
    pthread_mutex_unlock(&lock);
}

static int isStopping(void) {
    pthread_mutex_lock(&lock);
    int stop = stopping;
    pthread_mutex_unlock(&lock);
    return stop;
}

/* Waits up to milliseconds or until stopped. */
static void rest(long milliseconds) {
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    /* The wait takes an absolute time whose nanoseconds must stay below one second. With 900000000
       ns on the clock and 250 ms to wait, the sum 1150000000 becomes one more second and 150000000
       ns. */
    until.tv_nsec += milliseconds * 1000000L;
    until.tv_sec += until.tv_nsec / 1000000000L;
    until.tv_nsec %= 1000000000L;
    pthread_mutex_lock(&lock);
    /* Testing stopping under the same lock that watcher_stop holds while setting it means the
       broadcast cannot slip in between test and wait. An early wakeup does no harm, as the loop in
       watch simply tries again. */
    if (!stopping) pthread_cond_timedwait(&wake, &lock, &until);
    pthread_mutex_unlock(&lock);
}

/* Every known reader becomes unavailable: the service went away. */
static void loseService(void) {
    /* Done before the lock is taken below, because record locks the same mutex. */
    for (size_t i = 0; i < readerCount; ++i) record(readers[i].name, "unavailable", NULL, 0);
    readerCount = 0;
    pthread_mutex_lock(&lock);
    if (hasContext) SCardReleaseContext(context);
    hasContext = 0;
    serviceUp = 0;
    pthread_mutex_unlock(&lock);
}

static int reachService(void) {
    SCARDCONTEXT fresh;
    /* Called outside the lock, so a slow service does not hold up watcher_events. */
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, NULL, NULL, &fresh) != SCARD_S_SUCCESS) return 0;
    pthread_mutex_lock(&lock);
    context = fresh;
    hasContext = 1;
    serviceUp = 1;
    pthread_mutex_unlock(&lock);
    return 1;
}

static const Reader* known(const char* name) {
    for (size_t i = 0; i < readerCount; ++i)
        if (strcmp(readers[i].name, name) == 0) return &readers[i];
    return NULL;
}

/* The readers attached now, keeping what is known of each; readers that
 * went away are recorded as unavailable. */
static LONG listReaders(void) {
    char names[MOST_READERS * MAX_READERNAME];
    DWORD length = sizeof names;
    LONG result = SCardListReaders(context, NULL, names, &length);
    if (result == SCARD_E_NO_READERS_AVAILABLE) {
        /* An empty list is a valid answer: the loop below then finds no names, and every reader
           known so far is recorded as unavailable. */
        names[0] = names[1] = '\0';
        result = SCARD_S_SUCCESS;
    }
    if (result != SCARD_S_SUCCESS) return result;
    Reader fresh[MOST_READERS];
    size_t count = 0;
    for (const char* name = names; *name != '\0' && count < MOST_READERS; name += strlen(name) + 1) {
        const Reader* old = known(name);
        if (old != NULL) {
            fresh[count++] = *old;
            continue;
        }
        memset(&fresh[count], 0, sizeof fresh[count]);
        snprintf(fresh[count].name, sizeof fresh[count].name, "%.*s", MAX_READERNAME - 1, name);
        /* With this state the next SCardGetStatusChange returns at once with the reader's real
           state instead of waiting for a change. */
        fresh[count++].state = SCARD_STATE_UNAWARE;
    }
    /* Must run before readers is overwritten, since it compares the old list with the new one. */
    for (size_t i = 0; i < readerCount; ++i) {
        int stays = 0;
        for (size_t k = 0; k < count; ++k) stays |= strcmp(fresh[k].name, readers[i].name) == 0;
        if (!stays) record(readers[i].name, "unavailable", NULL, 0);
    }
    memcpy(readers, fresh, sizeof fresh[0] * count);
    readerCount = count;
    return SCARD_S_SUCCESS;
}

/* One wait for a change of any reader or of the reader list. */
static LONG waitForChange(void) {
    SCARD_READERSTATE states[MOST_READERS + 1];
    memset(states, 0, sizeof states);
    for (size_t i = 0; i < readerCount; ++i) {
        states[i].szReader = readers[i].name;
        states[i].dwCurrentState = readers[i].state;
    }
    /* The extra last entry ends the wait when the reader list changes. Its result is not examined,
       because watch lists the readers again on each round anyway. */
    states[readerCount].szReader = PNP_READER;
    states[readerCount].dwCurrentState = SCARD_STATE_UNAWARE;
    LONG result = SCardGetStatusChange(context, LONGEST_WAIT_MS, states, (DWORD)readerCount + 1);
    if (result != SCARD_S_SUCCESS) return result;
    for (size_t i = 0; i < readerCount; ++i) {
        Reader* reader = &readers[i];
        const char* name = bridge_stateName(states[i].dwEventState);
        DWORD atrLength = states[i].cbAtr <= MAX_ATR_SIZE ? states[i].cbAtr : 0;
        /* State names are compared by address, which relies on bridge_stateName giving the same
           pointer for the same state. The ATR is compared too, so a different card is noticed even
           when the state name is unchanged. */
        int changed = reader->stateName != name || reader->atrLength != atrLength ||
                      memcmp(reader->atr, states[i].rgbAtr, atrLength) != 0;
        /* Stored even when nothing is recorded; otherwise the next wait would compare against
           outdated bits and return immediately. The changed flag belongs to the answer, not to the
           state. */
        reader->state = states[i].dwEventState & ~SCARD_STATE_CHANGED;
        if (!changed) continue;
        reader->stateName = name;
        reader->atrLength = atrLength;
        memcpy(reader->atr, states[i].rgbAtr, atrLength);
        record(reader->name, name, reader->atr, atrLength);
    }
    return SCARD_S_SUCCESS;
}

static void* watch(void* unused) {
    (void)unused;
    while (!isStopping()) {
        if (!hasContext && !reachService()) {
            rest(RETRY_MS);
            continue;
        }
        LONG result = listReaders();
        if (result == SCARD_S_SUCCESS) result = waitForChange();
        /* A timeout or cancel is normal here; the loop condition decides whether to go on or end. */
        if (result == SCARD_S_SUCCESS || result == SCARD_E_TIMEOUT || result == SCARD_E_CANCELLED) continue;
        if (result == SCARD_E_UNKNOWN_READER) continue; /* a reader left between listing and waiting */
        loseService();
        rest(RETRY_MS);
    }
    return NULL;
}

int watcher_start(Failure* failure) {
    if (running) return 1;
    stopping = 0;
    /* Reached here first, so that the first answer tells the service's state. */
    reachService();
    if (pthread_create(&thread, NULL, watch, NULL) != 0) {
        bridge_fail(failure, "OutOfResources", "the reader watcher cannot start");
        return 0;
    }
    running = 1;
    KorvidaneAdapter_printLine("Reader watcher: ", "Active");
    return 1;
}

void watcher_stop(void) {
    if (!running) return;
    pthread_mutex_lock(&lock);
    stopping = 1;
    /* Cancelled under the lock so that loseService cannot release the context at the same moment.
       The cancel ends a status wait, the broadcast below ends a rest. */
    if (hasContext) SCardCancel(context);
    pthread_cond_broadcast(&wake);
    pthread_mutex_unlock(&lock);
    /* The lock must be free by now, as the thread needs it to see stopping. After the join nothing
       else uses the context, so it can be released. */
    pthread_join(thread, NULL);
    if (hasContext) SCardReleaseContext(context);
    hasContext = 0;
    serviceUp = 0;
    readerCount = 0;
    lastSequence = 0;
    running = 0;
    KorvidaneAdapter_printLine("Reader watcher: ", "Inactive");
}

char* watcher_events(unsigned long since) {
    AdapterText text = {0};
    pthread_mutex_lock(&lock);
    /* With 100 events recorded, 37 is the oldest kept. A caller passing 30 gets Missed true and
       events 37 to 100; one passing 36 gets the same events with Missed false. */
    unsigned long oldest = lastSequence >= KEPT_EVENTS ? lastSequence - KEPT_EVENTS + 1 : 1;
    adapter_textAppend(&text, "{\"Sequence\": %lu, \"Service\": \"%s\", \"Missed\": %s, \"Events\": [",
                       lastSequence, serviceUp ? "running" : "not running",
                       since + 1 < oldest ? "true" : "false");
    unsigned long first = since + 1 > oldest ? since + 1 : oldest;
    for (unsigned long sequence = first; sequence <= lastSequence; ++sequence) {
        const Event* event = &events[sequence % KEPT_EVENTS];
        adapter_textAppend(&text, "%s{\"Sequence\": %lu, ", sequence > first ? ", " : "", event->sequence);
        adapter_textMember(&text, "Reader", event->reader);
        adapter_textMember(&text, "State", event->state);
        adapter_textAppend(&text, ", \"ATR\": \"");
        bridge_appendHex(&text, event->atr, event->atrLength);
        adapter_textAppend(&text, "\"}");
    }
    pthread_mutex_unlock(&lock);
    adapter_textAppend(&text, "]}");
    return adapter_textTake(&text);
}
