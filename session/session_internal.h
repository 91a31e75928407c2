// Session table internals, shared by the session module's own files and its
// tests: the slot records, the order queue, the path table, name and version
// checks, adapter calls and release. The service sees only session.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "korvidane_adapter.h"
#include "session.h"

constexpr int KORVIDANE_SESSION_SLOTS = 32;
// Folders and slot paths.
constexpr size_t KORVIDANE_FOLDER_CAPACITY = 4096;
// Library paths built from a request.
constexpr size_t KORVIDANE_ADAPTER_PATH_CAPACITY = 512;
// "LibDir" and "ComName" as kept from a request.
constexpr size_t KORVIDANE_NAME_FIELD_CAPACITY = 64;
// The adapter's version answer as kept.
constexpr size_t KORVIDANE_VERSION_CAPACITY = 512;

// Source name in this module's console messages.
extern const char* const KORVIDANE_SESSION_SOURCE;

// One session: a page bound to one loaded adapter. Texts are owned by the
// slot and freed by KorvidaneSession_freeSession; a slot is in use exactly
// when sessionId is non-empty.
struct KorvidaneSession {
    char* sessionId;
    char* adapterName;
    char* libVersion;
    char* installerVersion;  // may be null
    char libraryPath[KORVIDANE_FOLDER_CAPACITY];
    void* libraryHandle;
    callMethodFunc callMethod;
    callJsonMapMethodFunc callJsonMapMethod;
    int32_t browserMode;  // 1: browser mode, 0: normal
    int64_t initTime;
    // The library was loaded from the session's working copy, file copyName
    // in the folder held open as copyFolder until the copy is deleted. Only
    // then is anything deleted at release: the installed file never is.
    bool runsOnCopy;
    int copyFolder;
    char copyName[KORVIDANE_ADAPTER_PATH_CAPACITY];
};

extern KorvidaneSession SessionList[KORVIDANE_SESSION_SLOTS];
extern char CopyPath[KORVIDANE_FOLDER_CAPACITY];
extern char ExecutePath[KORVIDANE_FOLDER_CAPACITY];

// The lock that makes KorvidaneSession_Process and KorvidaneSession_Final
// single-entry.
std::mutex& KorvidaneSession_dispatchLock();

// A text the module owns for one step (a request's value, an adapter's
// answer), wiped and freed when the step ends.
struct KorvidaneOwnedText {
    char* text = nullptr;
    explicit KorvidaneOwnedText(char* owned) : text(owned) {}
    ~KorvidaneOwnedText();
    KorvidaneOwnedText(const KorvidaneOwnedText&) = delete;
    KorvidaneOwnedText& operator=(const KorvidaneOwnedText&) = delete;
    // The text, or "" for none.
    const char* value() const { return text != nullptr ? text : ""; }
    bool empty() const { return text == nullptr || text[0] == '\0'; }
};

// ---- Order queue: slots in order of assignment -----------------------------

// Stamps slot index with the next stamp; false (nothing changes) for an
// index outside 0 to 31.
bool KorvidaneQueue_setQueue(int index);
// The queued slot with the smallest stamp, or -1 when none is queued.
int KorvidaneQueue_getQueue();
// Unqueues slot index (0 to 31).
void KorvidaneQueue_removeQueue(int index);

// ---- Session identifiers and slots ------------------------------------

// The slot whose identifier equals sessionId byte for byte, or -1.
int KorvidaneSession_findSession(const char* sessionId);
// A new identifier that no live slot holds, announcing each collision; the
// caller frees it. Null after 64 collisions in a row (the random source is
// failing) or when memory runs out, each with its console lines.
char* KorvidaneSession_newSessionId();
// Gives sessionId a slot: the lowest free one, or the oldest session's,
// released first when all are taken. The slot takes the identifier over
// (sessionId becomes null) and is stamped in the queue. -1 when no slot can
// be had; sessionId is then left to the caller.
int KorvidaneSession_assignSlot(char*& sessionId);

// ---- Path table --------------------------------------------------------

// Replaces folder and name (fields of 64 characters) with the row whose path
// id equals pathId, letter case ignored; leaves them alone when none does.
void KorvidaneSession_searchPathTable(const char* pathId, char* folder, char* name);
// True when folder and name, letter case ignored, are a row of the table.
bool KorvidaneSession_isInPathTable(const char* folder, const char* name);
// True when pathId names a row of the table.
bool KorvidaneSession_isPathId(const char* pathId);

// ---- Names and versions ------------------------------------------------

// Drops the characters that could take a name out of its folder (separators,
// quotes, shell and wildcard characters) in place, zero-fills the rest of the
// capacity and empties "..". A null text is left alone.
void sanitize_file_name(char* text, size_t capacity);
// Compares dotted versions: -1 / 0 / 1 when minimum is below / equal to /
// above actual; 3 for versions of different lengths or bad parts; 61001 for
// a null argument. A check passes on -1 and 0.
int32_t checkVersion(const char* minimum, const char* actual);

// ---- Adapter calls -----------------------------------------------------

// Calls the slot's adapter with a request the service built (json_text
// null): the map entry point with functionName when there is one, else the
// text entry point with the map's members as JSON text. The answer is the
// caller's (free), null when the adapter gave none or offers neither entry
// point. When the JSON text cannot be made the adapter is not called, the
// memory lines are shown and *allocated (if given) becomes false.
char* KorvidaneSession_callServiceRequest(const KorvidaneSession& slot, const KorvidaneJsonMap* request,
                                          const char* functionName, bool* allocated = nullptr);
// A new empty map, or null after the memory lines.
KorvidaneJsonMap* KorvidaneSession_newMap(int line);
// {"key": "value", ...} of the map's text members, keys and values escaped
// for JSON; the caller frees; null when memory runs out.
char* KorvidaneSession_requestText(const KorvidaneJsonMap* map);

// ---- Steps of a new session ---------------------------------------------
// Each returns true to go on. On false the step has finished the request
// itself: the half-made session is released and the reply holds the step's
// result (or none where the step has none). reply may come back null when
// a reset could not allocate a new one.

// Copies, loads and binds the adapter folder/name for slot index.
bool KorvidaneSession_loadAdapter(int index, const char* folder, const char* name, KorvidaneJsonMap*& reply);
// The adapter must accept origin.
bool KorvidaneSession_unlockAdapter(int index, const char* origin, KorvidaneJsonMap*& reply);
// The adapter's version, the page's minimums for it and for the service,
// and the installer version file the page names.
bool KorvidaneSession_checkVersions(int index, const KorvidaneJsonMap* request, KorvidaneJsonMap*& reply);

// Discards the reply built so far for an error result: the reset lines with
// line, then a new empty reply (null when none can be allocated).
void KorvidaneSession_resetReply(KorvidaneJsonMap*& reply, int line);
// Releases slot index, resets the reply and gives it result.
void KorvidaneSession_failRequest(int index, KorvidaneJsonMap*& reply, int32_t result, int line);
// Adds result to reply; nothing when reply is null.
void KorvidaneSession_setResult(KorvidaneJsonMap* reply, const char* result);
void KorvidaneSession_setResult(KorvidaneJsonMap* reply, int32_t result);

// ---- Release -----------------------------------------------------------

// Releases slot index: tells the adapter, unloads it, deletes the session's
// working copy, frees the slot and unqueues it.
void KorvidaneReleaseSession(int index);
// Frees slot index without unqueueing it; -1 or a free slot is left alone.
void KorvidaneSession_freeSession(int index);
