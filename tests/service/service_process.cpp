// The HTTPS client and reply decoding of the service tests.
#include "service_process.h"

#include <cctype>
#include <cstdlib>
#include <memory>

#include "json.h"
#include "encoding.h"

namespace korvidane_service_test {

namespace {

struct CurlFree {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

size_t collectBody(char* data, size_t size, size_t count, void* reply) {
    static_cast<Reply*>(reply)->body.append(data, size * count);
    return size * count;
}

size_t collectHeader(char* data, size_t size, size_t count, void* reply) {
    const std::string line(data, size * count);
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        size_t start = line.find_first_not_of(' ', colon + 1);
        size_t end = line.find_last_not_of("\r\n");
        static_cast<Reply*>(reply)->headers[name] =
            start == std::string::npos || end < start ? "" : line.substr(start, end - start + 1);
    }
    return size * count;
}

std::string urlEncoded(const std::string& text) {
    std::string out;
    const char* const digits = "0123456789ABCDEF";
    for (unsigned char c : text) {
        if (std::isalnum(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

}  // namespace

std::string parameterBody(const std::string& json, const std::string& extra) {
    char* encoded = Base64Encode(json.c_str());
    std::string body = "Parameter=" + urlEncoded(encoded != nullptr ? encoded : "");
    std::free(encoded);
    return body + extra;
}

Reply send(const Request& request, const std::string& certificate) {
    Reply reply;
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    std::unique_ptr<curl_slist, ListFree> headers;
    for (const std::string& header : request.headers)
        headers.reset(curl_slist_append(headers.release(), header.c_str()));
    curl_easy_setopt(curl.get(), CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_CAINFO, certificate.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    if (!request.body.empty()) {
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, request.body.c_str());
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
    }
    if (!request.fromAddress.empty())
        curl_easy_setopt(curl.get(), CURLOPT_INTERFACE, request.fromAddress.c_str());
    if (request.maxTls != 0 || request.minTls != 0)
        curl_easy_setopt(curl.get(), CURLOPT_SSLVERSION, request.minTls | request.maxTls);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collectBody);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, collectHeader);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &reply);
    reply.code = curl_easy_perform(curl.get());
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply.status);
    return reply;
}

std::map<std::string, std::string> decodedReply(const std::string& body) {
    std::map<std::string, std::string> members;
    KorvidaneJsonMap* map = getKorvidaneJsonMap(body.c_str());
    if (map == nullptr) return members;
    for (uint64_t i = 0; i < map->count; ++i) {
        const KorvidaneJsonUnit& unit = map->units[i];
        if (unit.key == nullptr || unit.value == nullptr) continue;
        char* decoded = Base64Decode(unit.value);
        members[unit.key] = decoded != nullptr ? decoded : "";
        std::free(decoded);
    }
    KorvidaneJsonFinal(map);
    return members;
}

::testing::AssertionResult inOrder(const std::vector<std::string>& lines,
                                   const std::vector<std::string>& expected) {
    size_t at = 0;
    for (const std::string& line : expected) {
        while (at < lines.size() && lines[at] != line) ++at;
        if (at == lines.size()) return ::testing::AssertionFailure() << "missing in order: " << line;
        ++at;
    }
    return ::testing::AssertionSuccess();
}

int runCommand(const std::string& command, std::string& out) {
    out.clear();
    std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int runTlsClient(const std::string& certificate, const std::string& options, const std::string& bytes,
                 std::string& out) {
    korvidane_test::TempDir scratch;
    const std::string input = scratch.write("input", bytes);
    return runCommand("timeout 60 gnutls-cli " + options + " --x509cafile '" + certificate +
                          "' -p 54417 localhost < '" + input + "'",
                      out);
}

}  // namespace korvidane_service_test
