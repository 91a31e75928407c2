// The shipped WEBATM/CardReader loaded as the service loads it for its
// sessions: a working copy of its own for each, 32 loaded at once, the
// oldest unloaded first, each unlocked by a listed origin (which builds the
// allow-list matcher inside the copy). The origins file lies where the
// adapter looks for it, beside this executable.
#include <dlfcn.h>
#include <malloc.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "json.h"
#include "korvidane_adapter.h"
#include "test_support.h"

namespace {

const int kLiveCopies = 32;

// One session's copy of the adapter, unloaded and deleted at the end.
class Copy {
public:
    explicit Copy(const std::string& path) : path_(path) {
        std::filesystem::copy_file(WEBATM_CARD_READER_MODULE, path_);
        handle_ = dlopen(path_.c_str(), RTLD_LAZY | RTLD_LOCAL);
        EXPECT_NE(handle_, nullptr) << dlerror();
    }
    ~Copy() {
        if (handle_ != nullptr) dlclose(handle_);
        std::filesystem::remove(path_);
    }
    Copy(const Copy&) = delete;
    Copy& operator=(const Copy&) = delete;

    std::string unlock(const char* origin) const {
        auto entry = reinterpret_cast<callJsonMapMethodFunc>(dlsym(handle_, KORVIDANE_CALL_JSON_MAP_METHOD));
        if (entry == nullptr) return "<no map entry>";
        const std::string json = std::string("{\"functionname\":\"Korvidane_Unlock\",\"url\":\"") + origin +
                                 "\",\"AdapterJsonKeyCheck\":\"true\",\"KorvidaneFunctionIndex\":\"-2\"}";
        KorvidaneJsonMap* request = getKorvidaneJsonMap(json.c_str());
        char* answer = entry(request, "Korvidane_Unlock");
        KorvidaneJsonFinal(request);
        std::string text = answer != nullptr ? answer : "<null>";
        std::free(answer);
        return text;
    }

private:
    std::string path_;
    void* handle_ = nullptr;
};

size_t heapInUse() { return mallinfo2().uordblks; }

// Every copy that is unloaded gives back all it took, its static objects
// and what the C library kept for their destructors included, also when
// the copies loaded after it are still there.
TEST(ModuleCopies, OldestFirstReleaseOfManyLiveCopiesLeavesTheHeapFlat) {
    korvidane_test::TempDir folder;
    std::deque<std::unique_ptr<Copy>> live;
    int made = 0;
    auto cycle = [&] {
        const std::string name = "CardReader-" + std::to_string(made++) + ".dylib";
        live.push_back(std::make_unique<Copy>(folder.file(name)));
        ASSERT_EQ(live.back()->unlock("https://localhost"), "0");
        if (live.size() > kLiveCopies) live.pop_front();
    };
    for (int i = 0; i < 4 * kLiveCopies; ++i) ASSERT_NO_FATAL_FAILURE(cycle());
    const size_t warm = heapInUse();
    for (int i = 0; i < 1000; ++i) ASSERT_NO_FATAL_FAILURE(cycle());
    // Three destructor entries a copy left behind came to about 100 bytes a
    // cycle; a copy's matcher left behind would be far more.
    EXPECT_LT(heapInUse(), warm + 16 * 1024) << "warm " << warm << " bytes";
}

}  // namespace
