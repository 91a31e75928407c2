/*
 * A PKCS#11 module for the signer's tests that hands every call to SoftHSM2
 * but behaves like a card in two ways SoftHSM2 does not:
 * - it counts wrong user PINs in a file (so the count outlives the module's
 *   loading, as a card's does) and shows the token's PIN flags from it:
 *   one wrong try "count low", two "final try", three "locked", after which
 *   every login is refused, as a locked card refuses it;
 * - with a PIN-pad file named, the token has a protected authentication
 *   path: a login without a PIN waits until that file holds the PIN (the
 *   test "types" it) or the session is closed;
 * - while the file KORVIDANE_TEST_TOKEN_PULLED names exists, the token is
 *   gone from the moment a login is tried, as a card pulled mid-call.
 * The other files come from KORVIDANE_TEST_PIN_TRIES and
 * KORVIDANE_TEST_PIN_PAD.
 */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <p11-kit/pkcs11.h>

enum { kTriesToLock = 3 };

static CK_FUNCTION_LIST_PTR inner;
static CK_FUNCTION_LIST wrapped;
static volatile CK_SESSION_HANDLE closedWhileWaiting = CK_INVALID_HANDLE;

static int wrongTries(void) {
    const char* path = getenv("KORVIDANE_TEST_PIN_TRIES");
    FILE* file = path != NULL ? fopen(path, "r") : NULL;
    int tries = 0;
    if (file == NULL) return 0;
    if (fscanf(file, "%d", &tries) != 1) tries = 0;
    fclose(file);
    return tries;
}

static void setWrongTries(int tries) {
    const char* path = getenv("KORVIDANE_TEST_PIN_TRIES");
    FILE* file = path != NULL ? fopen(path, "w") : NULL;
    if (file == NULL) return;
    fprintf(file, "%d\n", tries);
    fclose(file);
}

static CK_RV getTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info) {
    const CK_RV rv = inner->C_GetTokenInfo(slot, info);
    if (rv != CKR_OK) return rv;
    const int tries = wrongTries();
    info->flags &= ~(CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED);
    if (tries >= 1 && tries < kTriesToLock) info->flags |= CKF_USER_PIN_COUNT_LOW;
    if (tries == kTriesToLock - 1) info->flags |= CKF_USER_PIN_FINAL_TRY;
    if (tries >= kTriesToLock) info->flags |= CKF_USER_PIN_LOCKED;
    if (getenv("KORVIDANE_TEST_PIN_PAD") != NULL) info->flags |= CKF_PROTECTED_AUTHENTICATION_PATH;
    return CKR_OK;
}

/* Waits for the PIN pad file; its content, or NULL when the session closed. */
static char* typedPin(CK_SESSION_HANDLE session) {
    const char* path = getenv("KORVIDANE_TEST_PIN_PAD");
    static char pin[64];
    while (path != NULL && closedWhileWaiting != session) {
        FILE* file = fopen(path, "r");
        if (file != NULL) {
            const int read = fscanf(file, "%63s", pin);
            fclose(file);
            /* A file without a PIN yet is left for the next look. */
            if (read == 1) {
                unlink(path);
                return pin;
            }
        }
        usleep(10000);
    }
    return NULL;
}

static int pulled(void) {
    const char* path = getenv("KORVIDANE_TEST_TOKEN_PULLED");
    return path != NULL && access(path, F_OK) == 0;
}

static CK_RV login(CK_SESSION_HANDLE session, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG length) {
    if (pulled()) return CKR_DEVICE_REMOVED;
    if (user != CKU_USER) return inner->C_Login(session, user, pin, length);
    if (wrongTries() >= kTriesToLock) return CKR_PIN_LOCKED;
    if (pin == NULL) {
        pin = (CK_UTF8CHAR_PTR)typedPin(session);
        if (pin == NULL) return CKR_FUNCTION_CANCELED;
        length = strlen((const char*)pin);
    }
    const CK_RV rv = inner->C_Login(session, user, pin, length);
    if (rv == CKR_PIN_INCORRECT) {
        const int tries = wrongTries() + 1;
        setWrongTries(tries);
        return tries >= kTriesToLock ? CKR_PIN_LOCKED : rv;
    }
    if (rv == CKR_OK) setWrongTries(0);
    return rv;
}

static CK_RV closeSession(CK_SESSION_HANDLE session) {
    closedWhileWaiting = session;
    return inner->C_CloseSession(session);
}

CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
    if (inner == NULL) {
        void* softhsm = dlopen(SOFTHSM2_MODULE, RTLD_NOW | RTLD_LOCAL);
        CK_C_GetFunctionList get =
            softhsm != NULL ? (CK_C_GetFunctionList)dlsym(softhsm, "C_GetFunctionList") : NULL;
        if (get == NULL || get(&inner) != CKR_OK) return CKR_GENERAL_ERROR;
        wrapped = *inner;
        wrapped.C_GetTokenInfo = getTokenInfo;
        wrapped.C_Login = login;
        wrapped.C_CloseSession = closeSession;
    }
    *list = &wrapped;
    return CKR_OK;
}
