// The PKCS#11 modules the signer uses: those registered on the system
// through p11-kit, plus the extra module paths the operator lists in a file
// beside the installed adapter. Never a module a page names: loading a
// library runs its code.
//
// p11-kit manages every module it hands out, so each session of the
// adapter initialises and finalises its own view of a module while the
// module itself stays initialised for the others.
#pragma once

#include <p11-kit/p11-kit.h>

#include <string>
#include <vector>

namespace signer {

// The operator's list of extra module paths, one absolute path a line.
inline constexpr const char* kExtraModulesFile = "SignPadModules.txt";

struct Module {
    CK_FUNCTION_LIST* functions;
    std::string name;
};

// Loads and initialises the modules once per session; true when they are
// in place. On failure nothing stays loaded, failure says which module
// failed, and every later call of the session fails the same way.
bool loadModules(std::string& failure);
// The modules loaded, in a fixed order for the session.
const std::vector<Module>& loadedModules();
// Finalises and releases what loadModules loaded.
void releaseModules();

}  // namespace signer
