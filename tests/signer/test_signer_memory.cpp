// A thousand sessions on the signer, each loading the token's module
// through p11-kit and releasing it, leave the service's memory flat.
#include <gtest/gtest.h>

#include "token_world.h"

namespace korvidane_signer_test {
namespace {

class SignerMemory : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!TokenWorld::prepare(why)) GTEST_SKIP() << why;
    }
};

long residentKib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

TEST_F(SignerMemory, AThousandSessionCyclesLeaveResidentMemoryFlat) {
    Signer signer;
    long warm = 0;
    for (int cycle = 1; cycle <= 1000; ++cycle) {
        const std::string session = signer.open();
        ASSERT_FALSE(session.empty()) << cycle;
        ASSERT_EQ(field(signer.call(session, "ListTokens"), "Label"), kTokenLabel);
        signer.release(session);
        if (cycle == 100) warm = residentKib(signer.service().pid());
    }
    const long last = residentKib(signer.service().pid());
    // Generous: a session's adapter copy, modules and token left behind
    // would add far more than this over 900 cycles.
    EXPECT_LT(last - warm, 4096) << "warm " << warm << " KiB, last " << last << " KiB";
}

}  // namespace
}  // namespace korvidane_signer_test
