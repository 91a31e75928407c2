// Helpers shared by the fuzz targets: a quiet console and a private
// temporary folder that lives as long as the fuzzing process.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace korvidane_fuzz {

// Every step of the code under test prints a console line; sent to the
// fuzzer's output they would drown its status lines and slow it down.
inline bool quietConsole() {
    static const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
    return quiet;
}

// A folder of its own under $TMPDIR (or /tmp), removed with its contents
// when the process ends normally.
class TempFolder {
public:
    TempFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern =
            std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/korvidane-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace korvidane_fuzz
