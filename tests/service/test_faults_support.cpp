// Helpers of the fault tests.
#include "test_faults_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <sstream>
#include <regex>
#include <thread>

namespace korvidane_fault_test {

FreshCopyFolder::FreshCopyFolder() {
    std::error_code error;
    if (!fs::exists(fs::symlink_status(kCopyFolder, error))) return;
    kept_ = kCopyFolder + ".kept-" + std::to_string(getpid());
    fs::rename(kCopyFolder, kept_);
}

FreshCopyFolder::~FreshCopyFolder() {
    std::error_code error;
    // remove_all takes a link away without following it.
    fs::remove_all(kCopyFolder, error);
    if (!kept_.empty()) fs::rename(kept_, kCopyFolder, error);
}

void installSignPad(const ServiceProcess& service, const std::string& kind) {
    const fs::path module = fs::path(TEST_ADAPTER_FOLDER) / ("test_adapter_" + kind + ".dylib");
    fs::copy_file(module, fs::path(service.folder()) / "TOOLKIT" / "SignPad.dylib",
                  fs::copy_options::overwrite_existing);
}

AdapterGate::AdapterGate() {
    mkfifo(path_.c_str(), 0600);
    writer_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    setenv("KORVIDANE_TEST_ADAPTER_GATE", path_.c_str(), 1);
}

void AdapterGate::open() {
    if (writer_ < 0) return;
    unlink(path_.c_str());
    const char byte = 1;
    if (write(writer_, &byte, 1) != 1) ADD_FAILURE() << "gate not opened";
    ::close(writer_);
    writer_ = -1;
}

AdapterGate::~AdapterGate() {
    open();
    unsetenv("KORVIDANE_TEST_ADAPTER_GATE");
}

std::vector<std::string> workingCopies() {
    std::vector<std::string> copies;
    std::error_code error;
    for (fs::directory_iterator entry(kCopyFolder, error), end; !error && entry != end;
         entry.increment(error))
        if (entry->path().extension() == ".dylib") copies.push_back(entry->path().string());
    return copies;
}

Reply pageRequest(const ServiceProcess& service, const std::string& json, const std::string& port,
                  const std::string& origin) {
    Request request;
    request.url = "https://localhost:" + port + "/";
    request.headers = {"Origin: " + origin};
    request.body = parameterBody(json);
    return send(request, service.certificate());
}

std::map<std::string, std::string> pageReply(const ServiceProcess& service, const std::string& json,
                                             const std::string& port) {
    return decodedReply(pageRequest(service, json, port).body);
}

std::string openSignPadSession(const ServiceProcess& service) {
    const auto reply =
        pageReply(service, R"({"FunctionName":"KorvidaneEcho","LibDir":"TOOLKIT","ComName":"SignPad",)"
                           R"("minServerVersion":"1.3.0.0"})");
    return reply.count("SessionID") != 0 && reply.count("result") != 0 && reply.at("result") == "0"
               ? reply.at("SessionID")
               : "";
}

std::string onSession(const std::string& session, const std::string& function, const std::string& more) {
    return "{\"FunctionName\":\"" + function + "\",\"SessionId\":\"" + session + "\"" + more + "}";
}

bool servesADispatchedRequest(const ServiceProcess& service, const std::string& port) {
    static const std::regex identifier("[0-9A-Z]{8}_SID");
    const auto reply = pageReply(service, R"({"FunctionName":"KorvidaneClose"})", port);
    return reply.size() == 1 && reply.count("SessionID") == 1 &&
           std::regex_match(reply.at("SessionID"), identifier);
}

namespace {

// Inodes of the TCP sockets that are not listening, from the kernel's
// tables (columns: slot, local, remote, state, queues, ..., inode).
std::set<std::string> connectionInodes() {
    std::set<std::string> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::istringstream rows(korvidane_test::readAll(table));
        std::string row;
        std::getline(rows, row);
        while (std::getline(rows, row)) {
            std::istringstream columns(row);
            std::string slot, local, remote, state, queues, timer, retransmits, user, timeout, inode;
            columns >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> user >>
                timeout >> inode;
            if (state != "0A") inodes.insert(inode);
        }
    }
    return inodes;
}

}  // namespace

Descriptors descriptorsOf(const ServiceProcess& service) {
    Descriptors count;
    const std::set<std::string> connections = connectionInodes();
    std::error_code error;
    for (fs::directory_iterator entry("/proc/" + std::to_string(service.pid()) + "/fd", error), end;
         !error && entry != end; entry.increment(error)) {
        const std::string target = fs::read_symlink(entry->path(), error).string();
        const bool connection =
            target.rfind("socket:[", 0) == 0 && connections.count(target.substr(8, target.size() - 9)) != 0;
        ++(connection ? count.connections : count.others);
    }
    return count;
}

bool backTo(const ServiceProcess& service, const Descriptors& before) {
    const Descriptors now = descriptorsOf(service);
    return now.connections == 0 && now.others == before.others;
}

bool eventually(const std::function<bool()>& condition) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

}  // namespace korvidane_fault_test
