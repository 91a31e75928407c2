// A software token for the signer's tests: SoftHSM2 with its token folder
// in a temporary folder, an EC P-256 and an RSA-2048 key with self-signed
// certificates made here, and p11-kit's module registrations replaced by
// the test's own folder in a private mount namespace, so the service under
// test sees only what the test registers.
#pragma once

#include <map>
#include <string>

#include "test_faults_support.h"

namespace korvidane_signer_test {

using namespace korvidane_fault_test;

const std::string kPin = "735190";
const std::string kTokenLabel = "Korvidane Test Token";
// The registration file's name without ".module": p11-kit's name of it.
const std::string kModuleName = "korvidane-test-token";

struct Key {
    std::string id;           // CKA_ID in hexadecimal
    std::string certificate;  // PEM file
    std::string der;          // the certificate's DER bytes
};

class TokenWorld {
public:
    // Sets everything up once per test process; false (with why) when it
    // cannot, for instance without the rights for a mount namespace.
    static bool prepare(std::string& why);
    static TokenWorld& get();

    const Key& ec() const { return ec_; }
    const Key& rsa() const { return rsa_; }
    // The SoftHSM2 library and the folder p11-kit reads registrations from.
    const std::string& softhsm() const { return softhsm_; }
    const std::string& registrations() const { return registrations_; }
    // Registers a module file name.module with content; replaces the set.
    void registerOnly(const std::map<std::string, std::string>& modules) const;
    // The SoftHSM2 configuration with the test token, and one whose token
    // folder is empty.
    std::string tokenConfiguration() const { return folder_.file("softhsm2.conf"); }
    std::string emptyConfiguration() const { return folder_.file("empty.conf"); }
    std::string scratchFile(const std::string& name) const { return folder_.file(name); }

private:
    bool build(std::string& why);
    bool makeKey(const char* algorithm, const std::string& id, Key& key, std::string& why);

    korvidane_test::TempDir folder_;
    std::string registrations_;
    std::string softhsm_;
    Key ec_, rsa_;
};

// The signer in a running service: sessions on TOOLKIT/SignPad and their
// calls, answers as text.
class Signer {
public:
    Signer() = default;
    ServiceProcess& service() { return service_; }
    std::string open();
    // The answer of function on session with more members ("," led).
    std::string call(const std::string& session, const std::string& function, const std::string& more = "");
    void release(const std::string& session);

private:
    ServiceProcess service_;
};

// ,"Name":"value" pairs for a request.
std::string members(const std::map<std::string, std::string>& values);
// The text value of key in a JSON answer (the first one), or "<none>".
std::string field(const std::string& json, const std::string& key);
// The true/false value of key, or "<none>".
std::string flagField(const std::string& json, const std::string& key);

std::string base64(const std::string& bytes);
std::string unbase64(const std::string& text);
std::string sha256(const std::string& text);

}  // namespace korvidane_signer_test
