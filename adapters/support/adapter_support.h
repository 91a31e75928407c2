/*
 * Support library of the adapters, linked statically into each adapter
 * module (C or C++). It offers what every real adapter needs beside the
 * adapter header:
 * - reading a member of the map or of the JSON text the service passes in,
 *   as sent or decoded by its companion flags exactly as the service's own
 *   getters decode it (Base64, escape markers, AES-256-CBC under the
 *   request's shared secret);
 * - the origins file of an installed adapter, matched by the service's own
 *   allow-list matcher, for the unlock step;
 * - console lines in the service's own form, under the adapter's name;
 * - answers allocated as the service expects (it frees them with free()).
 *
 * The functions keep no state between calls except the console name. The
 * console lines may be printed from any thread; everything else, the
 * origins matcher above all, runs inside the service's calls, which never
 * overlap, and not on an adapter's own threads.
 */
#ifndef KORVIDANE_ADAPTER_SUPPORT_H
#define KORVIDANE_ADAPTER_SUPPORT_H

#include "korvidane_adapter.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Members as sent ---- */

/* A new copy of the text value of key (letter case ignored) in map; NULL
 * when there is none or memory runs out. The caller frees it. */
char* adapter_mapValue(const KorvidaneJsonMap* map, const char* key);
/* The same for a flat JSON object of string members, escapes undone; NULL
 * also for a NULL or malformed text. */
char* adapter_textValue(const char* jsonText, const char* key);
/* Non-zero when origin (scheme://host[:port][/...]) names the host
 * localhost or 127.0.0.1. */
int adapter_isLocalOrigin(const char* origin);
/* A new answer holding text (printf format and its arguments); NULL when
 * memory runs out. */
char* adapter_answer(const char* format, ...) __attribute__((format(printf, 1, 2)));

/* ---- Entry points ---- */

/* A page's call as the adapter receives it: the map of callJsonMapMethod
 * or the JSON text of callMethod; the other one is NULL. */
typedef struct AdapterRequest {
    const KorvidaneJsonMap* map;
    const char* text;
} AdapterRequest;
/* An adapter's answer to functionName (NULL when the call names none). */
typedef char* (*AdapterAnswer)(const AdapterRequest* request, const char* functionName);
/* The bodies of the two entry points: the call handed to answer, for
 * callMethod with the function name of its "FunctionName" member. */
char* adapter_answerMapCall(const KorvidaneJsonMap* map, const char* functionName, AdapterAnswer answer);
char* adapter_answerTextCall(const char* jsonText, AdapterAnswer answer);
/* A member of either form as sent (adapter_mapValue, adapter_textValue). */
char* adapter_requestValue(const AdapterRequest* request, const char* key);

/* ---- Answers built piece by piece ---- */

/* A growing text; start it zeroed. A failed allocation makes it fail as a
 * whole, which adapter_textTake reports. */
typedef struct AdapterText {
    char* bytes;
    size_t length;
    size_t size;
    int failed;
} AdapterText;

/* Appends printf-formatted text. */
void adapter_textAppend(AdapterText* text, const char* format, ...) __attribute__((format(printf, 2, 3)));
/* Appends value as a JSON string, quotes included (NULL as ""). */
void adapter_textString(AdapterText* text, const char* value);
/* Appends "name": "value", after ", " unless the text ends in "{" or "[". */
void adapter_textMember(AdapterText* text, const char* name, const char* value);
/* The text for the service to free (an empty one for nothing appended), or
 * NULL when memory ran out; the AdapterText is empty again afterwards. */
char* adapter_textTake(AdapterText* text);

/* The answer {"Error": name, "Message": message} by which the shipped
 * adapters report a failure; NULL when memory runs out. */
char* adapter_errorAnswer(const char* name, const char* message);

/* ---- Members decoded by their companion flags ---- */

/*
 * The value of key in map, decoded as the service decodes a parameter: the
 * first of the members key_KorvidaneEncryptFlag, key_KorvidaneFlag,
 * key_KorvidaneSlashFlag, key_KorvidaneBase64Flag whose value is "true" (any
 * case) chooses the one decoding applied; a value that cannot be decoded
 * comes back as sent. NULL when map or key is NULL, key is missing or memory
 * runs out. The text may hold a PIN or another secret: release it with
 * KorvidaneAdapter_freeText.
 */
char* KorvidaneAdapter_decodeMember(const KorvidaneJsonMap* map, const char* key);
/* The same for the JSON text of callMethod, its members read as
 * adapter_textValue reads them. */
char* KorvidaneAdapter_decodeTextMember(const char* jsonText, const char* key);
/* The same for a member of either form of a call. */
char* KorvidaneAdapter_decodeRequestMember(const AdapterRequest* request, const char* key);
/* Overwrites text with zeros and frees it; NULL is ignored. */
void KorvidaneAdapter_freeText(char* text);

/* ---- The origins file ---- */

/*
 * An installed adapter <folder>/<name>.dylib serves only the origins listed
 * in <folder>/<name>.origins beside it, in the service executable's folder
 * (found through /proc/self/exe, since the adapter itself runs from its
 * working copy in the copy folder). One pattern a line, in the syntax of the
 * value store's domain lists; blank lines and lines starting with "#" are
 * skipped. The file is read again at every call.
 */

/* The path of the origins file of adapter folder/name; NULL when the
 * executable's folder cannot be found or memory runs out. The caller frees
 * it. */
char* KorvidaneAdapter_originsPath(const char* folder, const char* name);
/* Non-zero when origin matches a line of the origins file at path. A file
 * that is missing, unreadable, not a regular file, larger than 64 KiB, or
 * writable by other accounts refuses every origin, with an error line. */
int KorvidaneAdapter_isOriginListed(const char* path, const char* origin);
/* The unlock answer of adapter folder/name for origin: "0" when its origins
 * file lists origin, otherwise the refusal text
 * "Origin not listed in <folder>/<name>.origins". NULL when memory runs out.
 * The caller frees it. */
char* KorvidaneAdapter_unlockAnswer(const char* folder, const char* name, const char* origin);

/* ---- Console lines ---- */

/* The name in the brackets that start the adapter's console lines (at most
 * 63 characters kept), such as "TOOLKIT/CardReader"; set it once at unlock. */
void KorvidaneAdapter_setConsoleName(const char* name);
/* "[name][Normal] message" then value, in the service's colours; the
 * Warning and Error forms likewise. NULL texts print as empty. */
void KorvidaneAdapter_printLine(const char* message, const char* value);
void KorvidaneAdapter_printWarningLine(const char* message, const char* value);
void KorvidaneAdapter_printErrorLine(const char* message, const char* value);

#ifdef __cplusplus
}
#endif

#endif
