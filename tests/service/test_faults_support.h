// What the fault tests share: the service's copy folder emptied for the
// test, test adapters put in place of an installed adapter, the page's
// requests to a session, and the checks that nothing is left behind.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "service_process.h"

namespace korvidane_fault_test {

using namespace korvidane_service_test;

// The copy folder the service uses (the process name under /tmp); it also
// holds the logging profile.
const std::string kCopyFolder = "/tmp/OSKENAKorvidane";
const std::string kPage = "https://localhost:8443";

// The copy folder is empty when the test starts: one that exists is moved
// aside and put back at the end, whatever the test left in its place.
class FreshCopyFolder {
public:
    FreshCopyFolder();
    ~FreshCopyFolder();
    FreshCopyFolder(const FreshCopyFolder&) = delete;
    FreshCopyFolder& operator=(const FreshCopyFolder&) = delete;

private:
    std::string kept_;
};

// Puts the test adapter module of kind (see tests/adapters/test_adapter.c)
// in place of the service's installed TOOLKIT/SignPad.
void installSignPad(const ServiceProcess& service, const std::string& kind);

// The pipe that a test adapter's page function waits on
// (KORVIDANE_TEST_ADAPTER_GATE): it stays shut until open() is called. The
// test holds the writing end from the start, so the adapter never waits to
// open it, only to read. Made before the service starts, which inherits
// the variable.
class AdapterGate {
public:
    AdapterGate();
    // Lets waiting and later page functions through: without its name the
    // adapter does not wait; one already reading gets a byte.
    void open();
    ~AdapterGate();
    AdapterGate(const AdapterGate&) = delete;
    AdapterGate& operator=(const AdapterGate&) = delete;

private:
    korvidane_test::TempDir folder_;
    std::string path_ = folder_.file("gate");
    int writer_ = -1;
};

// The adapter working copies in the copy folder.
std::vector<std::string> workingCopies();

// Sends the JSON text as the page of origin does, to the port.
Reply pageRequest(const ServiceProcess& service, const std::string& json, const std::string& port = "54417",
                  const std::string& origin = kPage);
// The decoded members of a page request's reply.
std::map<std::string, std::string> pageReply(const ServiceProcess& service, const std::string& json,
                                             const std::string& port = "54417");

// Opens a session on TOOLKIT/SignPad; its identifier, or empty.
std::string openSignPadSession(const ServiceProcess& service);
// The JSON text that calls function on session, with more members (a text
// of ","-led members) appended.
std::string onSession(const std::string& session, const std::string& function, const std::string& more = "");

// A request that is dispatched without touching any session: its reply is
// only a new "SessionID".
bool servesADispatchedRequest(const ServiceProcess& service, const std::string& port = "54417");

// The descriptors the running service holds: its TCP connections, and
// everything else (files, folders, pipes, listening sockets).
struct Descriptors {
    size_t connections = 0;
    size_t others = 0;
};
Descriptors descriptorsOf(const ServiceProcess& service);
// Whether the service holds no connection and the same other descriptors
// as it did.
bool backTo(const ServiceProcess& service, const Descriptors& before);

// Whether condition holds within a minute, tried every 50 ms. A guard
// against hangs, not a measure of speed.
bool eventually(const std::function<bool()>& condition);

}  // namespace korvidane_fault_test
