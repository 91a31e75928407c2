// The built service as a page meets it: the executable in a temporary
// folder of its own (with its data.dat and the demo adapters beside it),
// started as a child process with its console in a file, stopped with
// SIGTERM; and an HTTPS client (libcurl) for the loopback ports.
#pragma once

#include <curl/curl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console_expect.h"
#include "test_support.h"

namespace korvidane_service_test {

namespace fs = std::filesystem;

const std::string kExecutable = KORVIDANE_EXECUTABLE;
// The console prefix of the service's lines once the session module runs.
const std::string kPrefix = KORVIDANE_SERVICE_PREFIX;

// What the temporary folder holds besides the executable.
enum class Beside { CertificateAndAdapters, Nothing };
// Where the console goes: a file the test reads, or a pipe whose reader
// has gone before the service starts (start-up is then not waited for).
enum class Console { File, ClosedPipe };
// How far the constructor waits: until start-up has ended, or only for the
// first console line (start-up still under way).
enum class Await { StartUp, FirstLine };

class ServiceProcess {
public:
    // openFiles, when not 0, is the service's soft and hard descriptor
    // limit (which the test process itself could not raise again).
    explicit ServiceProcess(Beside beside = Beside::CertificateAndAdapters, Console console = Console::File,
                            Await await = Await::StartUp, rlim_t openFiles = 0)
        : await_(await), openFiles_(openFiles) {
        const fs::path built = fs::path(kExecutable).parent_path();
        executable_ = fs::path(folder_.path()) / "OSKENAKorvidane";
        fs::copy_file(kExecutable, executable_);
        if (beside == Beside::CertificateAndAdapters) {
            fs::copy_file(built / "data.dat", fs::path(folder_.path()) / "data.dat");
            for (const char* adapters : {"WEBATM", "TOOLKIT"})
                if (fs::exists(built / adapters))
                    fs::copy(built / adapters, fs::path(folder_.path()) / adapters,
                             fs::copy_options::recursive);
        }
        if (console == Console::File)
            start();
        else
            startWithClosedConsole();
    }
    ServiceProcess(Beside beside, Console console, rlim_t openFiles)
        : ServiceProcess(beside, console, Await::StartUp, openFiles) {}
    // A service still running is stopped here and must end cleanly: with
    // the sanitizers, a leak or another finding at exit fails the test.
    ~ServiceProcess() {
        if (pid_ > 0) {
            EXPECT_EQ(stop(), 0) << output();
        }
    }
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    const std::string& folder() const { return folder_.path(); }
    std::string certificate() const { return folder_.file("data.dat"); }
    std::string folderOfExecutable() const { return executable_.parent_path().string(); }

    // Ends the service with the signal (once) and returns its exit code (-1
    // when a signal ended it).
    int stop(int signal = SIGTERM) {
        if (pid_ > 0) {
            kill(pid_, signal);
            reapInTime();
        }
        return exitCode_;
    }
    // Waits for the service to end by itself and returns its exit code.
    int wait() {
        if (pid_ > 0) reapInTime();
        return exitCode_;
    }
    bool running() {
        if (pid_ > 0) reap(WNOHANG);
        return pid_ > 0;
    }
    // The running service's process id (-1 once it has ended).
    pid_t pid() const { return pid_; }

    // The console so far, raw.
    std::string output() const { return korvidane_test::readAll(console_); }
    // The console so far, time stamps masked, as lines.
    std::vector<std::string> lines() const {
        return korvidane_test::consoleLines(output(), korvidane_test::LineNumbers::Kept);
    }
    // Whether line (masked) has been printed; waits for it while the
    // service runs, since a reply can reach the client before the lines
    // printed after it.
    bool printed(const std::string& line) {
        for (int attempt = 0; attempt < kWaitAttempts; ++attempt) {
            if (contains(line)) return true;
            if (!running()) return contains(line);
            usleep(kWaitStepMicroseconds);
        }
        return false;
    }

private:
    static constexpr int kWaitAttempts = 3000;
    static constexpr useconds_t kWaitStepMicroseconds = 10000;
    static constexpr int kEndAttempts = 15000;

    bool contains(const std::string& line) const {
        for (const std::string& printedLine : lines())
            if (printedLine == line) return true;
        return false;
    }

    void start() {
        console_ = folder_.file("console.txt");
        std::fflush(stdout);
        pid_ = fork();
        if (pid_ == 0) {
            std::FILE* out = std::freopen(console_.c_str(), "w", stdout);
            if (out == nullptr || dup2(STDOUT_FILENO, STDERR_FILENO) < 0) _exit(127);
            const rlimit limit{openFiles_, openFiles_};
            if (openFiles_ != 0 && setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(127);
            execl(executable_.c_str(), executable_.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Start-up has ended once the success or the failure line is out.
        for (int attempt = 0; attempt < kWaitAttempts && running(); ++attempt) {
            const std::string text = output();
            if (await_ == Await::FirstLine && text.find('\n') != std::string::npos) return;
            if (text.find("initialization: ") != std::string::npos) return;
            usleep(kWaitStepMicroseconds);
        }
    }

    void startWithClosedConsole() {
        int console[2];
        if (pipe(console) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            if (dup2(console[1], STDOUT_FILENO) < 0 || dup2(console[1], STDERR_FILENO) < 0) _exit(127);
            close(console[0]);
            execl(executable_.c_str(), executable_.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(console[0]);
        close(console[1]);
    }

    // Waits for the end, but not for ever: a service still running after
    // kEndAttempts steps fails the test and is killed (exit code -1). The
    // bound leaves room for an adapter call of a minute to end first.
    void reapInTime() {
        for (int attempt = 0; attempt < kEndAttempts && pid_ > 0; ++attempt) {
            reap(WNOHANG);
            if (pid_ > 0) usleep(kWaitStepMicroseconds);
        }
        if (pid_ <= 0) return;
        ADD_FAILURE() << "the service did not end in time";
        kill(pid_, SIGKILL);
        reap(0);
    }

    void reap(int options) {
        int status = 0;
        if (waitpid(pid_, &status, options) != pid_) return;
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        pid_ = -1;
    }

    Await await_;
    const rlim_t openFiles_;
    korvidane_test::TempDir folder_;
    fs::path executable_;
    std::string console_;
    pid_t pid_ = -1;
    int exitCode_ = -1;
};

// ---- HTTPS ----------------------------------------------------------------

struct Request {
    std::string url = "https://localhost:54417/";
    std::string method = "POST";
    std::vector<std::string> headers = {"Origin: https://localhost"};
    // The form body; empty sends none.
    std::string body;
    // Local address to connect from (empty: the system's choice).
    std::string fromAddress;
    // Highest TLS version offered (0: libcurl's default).
    long maxTls = 0;
    long minTls = 0;
};

struct Reply {
    CURLcode code = CURLE_OK;
    long status = 0;
    // Header names in lower case.
    std::map<std::string, std::string> headers;
    std::string body;
    bool answered() const { return code == CURLE_OK && status != 0; }
};

// The form body that carries text as the "Parameter" field (Base64, URL
// encoded); extra is appended as it is.
std::string parameterBody(const std::string& json, const std::string& extra = "");
// Sends one request through libcurl, checking the certificate against
// certificate (data.dat).
Reply send(const Request& request, const std::string& certificate);
// The members of a reply body with their Base64 values decoded; empty for
// a body that is no map.
std::map<std::string, std::string> decodedReply(const std::string& body);

// Runs command through the shell; returns its exit status and, in out,
// what it printed (standard output and error).
int runCommand(const std::string& command, std::string& out);
// Connects gnutls-cli (with options, checking certificate) to
// localhost:54417, sends it the bytes and returns its exit status and, in
// out, what it printed; stopped after a minute at the latest.
int runTlsClient(const std::string& certificate, const std::string& options, const std::string& bytes,
                 std::string& out);

// An echo that opens a session with the demo card reader.
const std::string kEcho =
    "{\"FunctionName\":\"KorvidaneEcho\",\"PathID\":\"5C1A0152E47E64CAFC85563013A88D0A\","
    "\"minServerVersion\":\"1.3.0.0\"}";

// ---- Expected console lines of the service -------------------------------

// Whether every line of expected shows up in lines, in this order.
::testing::AssertionResult inOrder(const std::vector<std::string>& lines,
                                   const std::vector<std::string>& expected);

inline std::string normalLine(const std::string& message, const std::string& value) {
    return korvidane_test::consoleLine(kPrefix, korvidane_test::Kind::Normal, message, value);
}
inline std::string warningLine(const std::string& message, const std::string& value) {
    return korvidane_test::consoleLine(kPrefix, korvidane_test::Kind::Warning, message, value);
}
inline std::string errorLine(const std::string& message, const std::string& value) {
    return korvidane_test::consoleLine(kPrefix, korvidane_test::Kind::Error, message, value);
}

}  // namespace korvidane_service_test
