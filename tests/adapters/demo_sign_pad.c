/*
 * The demo signature pad the tests install as TOOLKIT/SignPad where they
 * need an adapter that takes its requests as JSON text (it exports only
 * callMethod) and answers without any device. "Sign" returns a signature record for the
 * member "Text": the signer, the text's length in bytes and a 64-bit digest
 * of it. Serves pages on this machine only, as CardReader does.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "adapter_support.h"

/* FNV-1a: a demo digest, not a cryptographic signature. */
static uint64_t digest(const char* text) {
    uint64_t hash = 14695981039346656037ULL;
    for (const unsigned char* p = (const unsigned char*)text; *p != '\0'; ++p) {
        hash ^= *p;
        hash *= 1099511628211ULL;
    }
    return hash;
}

static char* sign(const char* jsonText) {
    char* text = adapter_textValue(jsonText, "Text");
    if (text == NULL) return adapter_answer("Text missing");
    char* record = adapter_answer("Signer=SignPad;Length=%zu;Digest=%016llx", strlen(text),
                                  (unsigned long long)digest(text));
    free(text);
    return record;
}

static char* answer(const char* jsonText, const char* functionName) {
    if (functionName == NULL) return adapter_answer("Function name missing");
    if (strcmp(functionName, "Korvidane_Unlock") == 0) {
        char* origin = adapter_textValue(jsonText, "url");
        char* result = adapter_isLocalOrigin(origin)
                           ? adapter_answer("0")
                           : adapter_answer("SignPad serves pages of this machine only");
        free(origin);
        return result;
    }
    if (strcmp(functionName, "Korvidane_GetVersion") == 0) return adapter_answer("1.0.2.0");
    if (strcmp(functionName, "Korvidane_Release") == 0) return adapter_answer("0");
    if (strcasecmp(functionName, "Sign") == 0) return sign(jsonText);
    return adapter_answer("Unknown function: %s", functionName);
}

char* callMethod(const char* jsonText) {
    char* functionName = adapter_textValue(jsonText, "FunctionName");
    char* result = answer(jsonText, functionName);
    free(functionName);
    return result;
}
