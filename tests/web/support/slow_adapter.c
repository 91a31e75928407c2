/*
 * The web tests' slow adapter: "Wait" answers "Waited N ms" after N
 * milliseconds (0 to 60000), so that a test can tell calls apart by their
 * answers and make one outlast the service's heartbeat window. It serves
 * pages of this machine only, as the demo adapters do.
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include "adapter_support.h"

#define LONGEST_WAIT_MS 60000

static char* waitFor(const KorvidaneJsonMap* map) {
    char* text = adapter_mapValue(map, "Milliseconds");
    char* end = NULL;
    long milliseconds = text != NULL ? strtol(text, &end, 10) : -1;
    int wellFormed = text != NULL && end != text && *end == '\0';
    free(text);
    if (!wellFormed || milliseconds < 0 || milliseconds > LONGEST_WAIT_MS)
        return adapter_answer("Milliseconds must be 0 to %d", LONGEST_WAIT_MS);
    struct timespec left = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {}
    return adapter_answer("Waited %ld ms", milliseconds);
}

static char* unlock(const KorvidaneJsonMap* map) {
    char* origin = adapter_mapValue(map, "url");
    char* answer = adapter_isLocalOrigin(origin) ? adapter_answer("0") : adapter_answer("Local pages only");
    free(origin);
    return answer;
}

char* callJsonMapMethod(const KorvidaneJsonMap* map, const char* functionName) {
    if (functionName == NULL) return adapter_answer("Function name missing");
    if (strcmp(functionName, "Korvidane_Unlock") == 0) return unlock(map);
    if (strcmp(functionName, "Korvidane_GetVersion") == 0) return adapter_answer("1.0.0.0");
    if (strcmp(functionName, "Korvidane_Release") == 0) return adapter_answer("0");
    if (strcasecmp(functionName, "Wait") == 0) return waitFor(map);
    return adapter_answer("Unknown function: %s", functionName);
}
