/*
 * Adapter interface of the Korvidane bridge service.
 *
 * Adapters are dynamic libraries that the service loads for a web page and
 * calls for every function the page asks for. This header holds everything an
 * adapter author needs: the parameter map the service passes in, and the two
 * entry points the service looks up by name (an adapter exports at least one).
 * It compiles as C and as C++.
 *
 * Ownership:
 * - The map and every text in it stay the service's. An adapter reads them
 *   during the call only and never changes, frees or keeps them.
 * - Every answer becomes the service's, which releases it with the C
 *   library's free(). Allocate answers with malloc() or calloc(). A NULL
 *   answer counts as the empty text.
 * - Calls come one at a time, never overlapping, but not always from the
 *   same thread: a page may ask for its call to run on the service's main
 *   thread, other calls run on the thread that received the request.
 * - Each session loads its own copy of the library, so file-level state is
 *   per session. A live session's calls come without a new unlock.
 *
 * The header declares no functions: the service finds the entry points with
 * dlsym, so a C++ adapter defines them inside extern "C".
 */
#ifndef KORVIDANE_ADAPTER_H
#define KORVIDANE_ADAPTER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Capacity of a map: a request carries at most this many members. */
#define KORVIDANE_JSON_MAP_UNITS 128

/*
 * One member of a map. All four members are zero in a unit not in use.
 * key:           the member's name exactly as received (escapes and case kept).
 * value:         its text; null in a unit that holds only a binary value.
 * binary:        a binary value, null otherwise.
 * binary_length: number of bytes in binary.
 */
typedef struct KorvidaneJsonUnit {
    char* key;
    char* value;
    unsigned char* binary;
    uint64_t binary_length;
} KorvidaneJsonUnit;

/*
 * A flat JSON object as a table of units.
 * units:     units 0 to count - 1 are in use, sorted by key without regard to
 *            ASCII case (PIN and pin are the same key); the rest are zero.
 * json_text: the whole JSON text the map was parsed from; null for a map the
 *            service built itself.
 * count:     number of units in use, 0 to KORVIDANE_JSON_MAP_UNITS.
 */
typedef struct KorvidaneJsonMap {
    KorvidaneJsonUnit units[KORVIDANE_JSON_MAP_UNITS];
    char* json_text;
    uint64_t count;
} KorvidaneJsonMap;

/*
 * Besides the pages' own functions, the service itself calls three functions,
 * each with a map it builds (json_text null) holding "functionname" (the
 * function's name), "AdapterJsonKeyCheck" = "true" and "KorvidaneFunctionIndex":
 * - "Korvidane_Unlock" (index "-2", and "url" = the page's origin): answer
 *   "0" to serve that origin; any other answer refuses it and goes to the page.
 * - "Korvidane_GetVersion" (index "-1"): answer the adapter's version as
 *   dotted numbers, or an error code from 61000 to 61999 that goes to the
 *   page; an empty answer fails the loading.
 * - "Korvidane_Release" (index "-3"): the session ends and the library is
 *   unloaded right after; stop every thread the adapter started and release
 *   what it holds before answering. The answer is ignored.
 * Answers to a page's functions go to the page unchanged and may span lines.
 */

/* Names under which the service looks the entry points up. */
#define KORVIDANE_CALL_JSON_MAP_METHOD "callJsonMapMethod"
#define KORVIDANE_CALL_METHOD "callMethod"

/*
 * callJsonMapMethod(map, functionName): preferred when exported. map holds the
 * request; functionName is the function asked for ("FunctionName" of a page's
 * request, or "Korvidane_Unlock", "Korvidane_GetVersion", "Korvidane_Release"
 * for the service's own requests). Returns a malloc'd answer the service frees.
 */
typedef char* (*callJsonMapMethodFunc)(const KorvidaneJsonMap* map, const char* functionName);

/*
 * callMethod(jsonText): used when callJsonMapMethod is not exported. For a
 * page's function jsonText is the request's own JSON text (the map's
 * json_text); for the service's three requests it is a flat JSON object of
 * their members, {"AdapterJsonKeyCheck": "true", "functionname": ...}, with
 * every value escaped for JSON. Returns a malloc'd answer the service frees.
 */
typedef char* (*callMethodFunc)(const char* jsonText);

#ifdef __cplusplus
}
#endif

#endif /* KORVIDANE_ADAPTER_H */
