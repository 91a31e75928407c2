// PIN-pad logins on the adapter's own thread.
#include "pin_pad.h"

#include <mutex>
#include <thread>

#include "reply.h"

namespace signer {

namespace {

struct PinPadLogin {
    std::string tokenName;
    Token token;
    std::unique_ptr<TokenSession> session;
    std::thread thread;
    std::mutex lock;
    bool done = false;
    CK_RV rv = CKR_OK;
};

std::unique_ptr<PinPadLogin> current;

bool finished(PinPadLogin& login) {
    std::lock_guard<std::mutex> guard(login.lock);
    return login.done;
}

void waitForPerson(PinPadLogin* login) {
    const CK_RV rv = login->session->login(nullptr, 0);
    std::lock_guard<std::mutex> guard(login->lock);
    login->rv = rv;
    login->done = true;
}

}  // namespace

void stopPinPad() {
    if (current == nullptr) return;
    // Closing the session is how PKCS#11 lets another thread end a login
    // that waits on the PIN pad.
    if (!finished(*current)) current->token.functions->C_CloseSession(current->session->handle());
    if (current->thread.joinable()) current->thread.join();
    current.reset();
}

std::string startPinPadLogin(const std::string& tokenName) {
    if (current != nullptr && !finished(*current))
        return errorAnswer(Error::PinPadBusy, "a PIN-pad login is waiting on " + current->tokenName);
    stopPinPad();
    auto login = std::make_unique<PinPadLogin>();
    std::string failure;
    if (!findToken(tokenName, login->token, failure)) return failure;
    if ((login->token.info.flags & CKF_PROTECTED_AUTHENTICATION_PATH) == 0)
        return errorAnswer(Error::PinMissing, "the token has no PIN pad: send Pin with SignDigest");
    login->tokenName = tokenName;
    login->session = std::make_unique<TokenSession>(login->token);
    const CK_RV rv = login->session->open();
    if (rv != CKR_OK) return tokenFailure("Opening a session", rv);
    login->thread = std::thread(waitForPerson, login.get());
    current = std::move(login);
    consoleLine("PIN pad login: ", "Waiting");
    return Json().text("State", "Waiting").object();
}

std::string pollPinPadLogin() {
    if (current == nullptr) return errorAnswer(Error::NoPinPadLogin, "no PIN-pad login was started");
    if (!finished(*current)) return Json().text("State", "Waiting").object();
    if (current->thread.joinable()) current->thread.join();
    if (current->rv == CKR_OK) {
        consoleLine("PIN pad login: ", "Success");
        return Json().text("State", "LoggedIn").object();
    }
    const std::string failure = loginFailure(current->token, current->rv);
    current.reset();
    return failure;
}

std::unique_ptr<TokenSession> takePinPadSession(const std::string& tokenName) {
    if (current == nullptr || current->tokenName != tokenName || !finished(*current) || current->rv != CKR_OK)
        return nullptr;
    if (current->thread.joinable()) current->thread.join();
    std::unique_ptr<TokenSession> session = std::move(current->session);
    current.reset();
    return session;
}

}  // namespace signer
