// A session module started on real folders: an executable folder with the
// demo adapters installed under their table folders, a private copy folder,
// and requests parsed from their JSON texts, run with the console captured.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console_expect.h"
#include "json.h"
#include "session.h"
#include "session_table.h"
#include "test_support.h"

namespace korvidane_test {

// A reply as text members (units without a text value left out, as in the
// reply sent), with the console lines of the request.
struct Reply {
    bool made = false;
    std::map<std::string, std::string> members;
    std::vector<std::string> lines;

    bool has(const std::string& key) const { return members.count(key) != 0; }
    std::string operator[](const std::string& key) const {
        auto found = members.find(key);
        return found == members.end() ? "<none>" : found->second;
    }
    std::optional<std::string> result() const {
        if (!has("result")) return std::nullopt;
        return members.at("result");
    }
};

const char* const kLocalOrigin = "https://localhost:8443";

// The test adapter module of kind (see tests/adapters/test_adapter.c).
inline std::string testAdapter(const std::string& kind) {
    return std::string(TEST_ADAPTER_FOLDER) + "/test_adapter_" + kind + ".dylib";
}

// The dispatcher's call, and what a test may hold around exactly that call
// (a condition such as failing allocations); the scope returns the
// dispatch's reply.
using DispatchCall = std::function<KorvidaneJsonMap*()>;
using DispatchScope = std::function<KorvidaneJsonMap*(const DispatchCall&)>;

class SessionFixture : public ::testing::Test {
protected:
    TempDir root;
    std::string executeFolder = root.file("exec");
    std::string copyFolder = root.file("OSKENAKorvidane");

    void SetUp() override {
        std::filesystem::create_directory(executeFolder);
        install("WEBATM", "CardReader", CARD_READER_MODULE);
        install("TOOLKIT", "CardReader", CARD_READER_MODULE);
        install("TOOLKIT", "SignPad", SIGN_PAD_MODULE);
        StdoutCapture quiet;
        KorvidaneSession_Init(copyFolder.c_str(), executeFolder.c_str());
        KorvidaneQueue_initQueue();
    }

    void TearDown() override {
        StdoutCapture quiet;
        KorvidaneSession_Final();
    }

    // Places module as <folder>/<name>.dylib in the executable folder.
    std::string install(const std::string& folder, const std::string& name, const std::string& module) {
        std::filesystem::create_directories(executeFolder + "/" + folder);
        const std::string target = executeFolder + "/" + folder + "/" + name + ".dylib";
        std::filesystem::copy_file(module, target, std::filesystem::copy_options::overwrite_existing);
        return target;
    }

    std::string installed(const std::string& folder, const std::string& name) const {
        return executeFolder + "/" + folder + "/" + name + ".dylib";
    }

    // The files left in the copy folder.
    std::vector<std::string> copies() const {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(copyFolder, error))
            names.push_back(entry.path().filename().string());
        return names;
    }

    static Reply process(const std::string& json, const char* origin = kLocalOrigin) {
        return process(json, origin, [](const DispatchCall& dispatch) { return dispatch(); });
    }

    static Reply process(const std::string& json, const char* origin, const DispatchScope& scope) {
        KorvidaneJsonMap* request = getKorvidaneJsonMap(json.c_str());
        EXPECT_NE(request, nullptr) << json;
        Reply reply;
        StdoutCapture capture;
        KorvidaneJsonMap* answer = scope([&] { return KorvidaneSession_Process(0, request, origin); });
        reply.lines = consoleLines(capture.take());
        KorvidaneJsonFinal(request);
        if (answer == nullptr) return reply;
        reply.made = true;
        for (uint64_t i = 0; i < answer->count; ++i) {
            if (answer->units[i].value != nullptr)
                reply.members[answer->units[i].key] = answer->units[i].value;
        }
        KorvidaneJsonFinal(answer);
        return reply;
    }

    // A new session on the adapter folder/name by an echo; its identifier.
    static std::string openSession(const std::string& folder = "WEBATM",
                                   const std::string& name = "CardReader", const std::string& extra = "") {
        const Reply reply =
            process(R"({"FunctionName": "KorvidaneEcho", "LibDir": ")" + folder + R"(", "ComName": ")" +
                    name + R"(", "minServerVersion": "1.3.23.1214")" + extra + "}");
        EXPECT_EQ(reply.result(), "0") << folder << "/" << name;
        return reply["SessionID"];
    }

    static Reply call(const std::string& sessionId, const std::string& functionName,
                      const std::string& extra = "") {
        return process(R"({"SessionId": ")" + sessionId + R"(", "FunctionName": ")" + functionName + "\"" +
                       extra + "}");
    }

    static int liveSessions() {
        int count = 0;
        for (const KorvidaneSession& slot : SessionList) count += slot.sessionId != nullptr;
        return count;
    }
};

// The lines from the first one whose text contains marker to the end.
inline std::vector<std::string> linesFrom(const std::vector<std::string>& all, const std::string& marker) {
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].find(marker) != std::string::npos)
            return std::vector<std::string>(all.begin() + long(i), all.end());
    }
    return {};
}

}  // namespace korvidane_test
