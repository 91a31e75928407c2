// The software token and the signer's service for the tests.
#include "token_world.h"

#include <sched.h>
#include <sys/mount.h>

#include <fstream>
#include <memory>

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

namespace korvidane_signer_test {

namespace {

// p11-kit's two folders of system registrations on Debian.
const char* const kSystemRegistrations[] = {"/usr/share/p11-kit/modules", "/etc/pkcs11/modules"};

// Keeps a text with spaces, such as the token label, one shell argument. The text must not contain
// a single quote itself, as that would end the quoting.
std::string shellQuoted(const std::string& text) { return "'" + text + "'"; }

// On failure why receives the command and its output, which becomes the skip message of the test;
// on success why is left untouched.
bool run(const std::string& command, std::string& why) {
    std::string out;
    if (runCommand(command, out) == 0) return true;
    why = command + ": " + out;
    return false;
}

// The first path that exists wins. An empty result means none does, and build turns that into its
// reason for failing.
std::string findSoftHsm() {
    for (const char* path :
         {"/usr/lib/softhsm/libsofthsm2.so", "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so"})
        if (fs::exists(path)) return path;
    return "";
}

// A private mount namespace in which the system's registration folders
// show the test's folder instead.
bool hideSystemRegistrations(const std::string& ours, std::string& why) {
    // The mounts are made private, recursively, before anything is bound: where "/" is shared, a
    // bind mount would otherwise spread to the host's namespace. Processes started afterwards
    // inherit this view.
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        why = "no private mount namespace (run the tests as root)";
        return false;
    }
    for (const char* folder : kSystemRegistrations) {
        // A folder that does not exist has nothing to hide and could not serve as a mount point.
        if (!fs::is_directory(folder)) continue;
        // A bind mount shows the same directory and not a copy, so files that registerOnly writes
        // later appear under the system path at once.
        if (mount(ours.c_str(), folder, nullptr, MS_BIND, nullptr) != 0) {
            why = std::string("cannot cover ") + folder;
            return false;
        }
    }
    return true;
}

std::unique_ptr<TokenWorld> world;

}  // namespace

// The world is stored only after build succeeds, so get() never hands out a half-built one. After
// a failure it stays null and the next call tries again from the start.
bool TokenWorld::prepare(std::string& why) {
    if (world != nullptr) return true;
    auto made = std::make_unique<TokenWorld>();
    if (!made->build(why)) return false;
    world = std::move(made);
    return true;
}

// Valid only after prepare has returned true; before that the pointer is null.
TokenWorld& TokenWorld::get() { return *world; }

void TokenWorld::registerOnly(const std::map<std::string, std::string>& modules) const {
    // The old files go first, so an empty map leaves no module registered at all.
    for (const auto& entry : fs::directory_iterator(registrations_)) fs::remove(entry.path());
    for (const auto& [name, content] : modules)
        std::ofstream(registrations_ + "/" + name + ".module") << content;
}

// Makes a key and its self-signed certificate with openssl, then puts both on the token under the
// same id, which is how PKCS#11 users match a certificate to its key. For id "01" the files are
// 01.pem, 01.crt and 01.der and the labels key01 and cert01. The token must already be
// initialised.
bool TokenWorld::makeKey(const char* algorithm, const std::string& id, Key& key, std::string& why) {
    const std::string name = folder_.file(id);
    key.id = id;
    key.certificate = name + ".crt";
    const std::string pem = name + ".pem";
    // The label in a PKCS#11 URI needs its spaces as %20, so this is kTokenLabel written a second
    // time; the two have to change together.
    const std::string token = "pkcs11:token=" + std::string("Korvidane%20Test%20Token");
    if (!run("openssl genpkey " + std::string(algorithm) + " -out " + pem, why)) return false;
    if (!run("openssl req -x509 -new -key " + pem + " -subj '/CN=Signer " + id +
                 "/O=Korvidane' -days 30 -out " + key.certificate,
             why))
        return false;
    if (!run("softhsm2-util --import " + pem + " --token " + shellQuoted(kTokenLabel) + " --label key" + id +
                 " --id " + id + " --pin " + kPin,
             why))
        return false;
    if (!run("p11tool --provider " + softhsm_ + " --login --write --load-certificate " + key.certificate +
                 " --label cert" + id + " --id " + id + " --set-pin " + kPin + " '" + token + "'",
             why))
        return false;
    // Key keeps the certificate's DER bytes beside the path of its PEM file, so the form is
    // converted once here.
    if (!run("openssl x509 -in " + key.certificate + " -outform DER -out " + name + ".der", why))
        return false;
    key.der = korvidane_test::readAll(name + ".der");
    return true;
}

// Order matters: the configuration files and SOFTHSM2_CONF come before the first SoftHSM2 command,
// and the token is initialised before keys are written to it. Any failing step returns false with
// why filled in.
bool TokenWorld::build(std::string& why) {
    softhsm_ = findSoftHsm();
    if (softhsm_.empty()) {
        why = "SoftHSM2 is not installed";
        return false;
    }
    registrations_ = folder_.file("registrations");
    fs::create_directory(registrations_);
    fs::create_directory(folder_.file("tokens"));
    fs::create_directory(folder_.file("empty"));
    folder_.write("softhsm2.conf", "directories.tokendir = " + folder_.file("tokens") +
                                       "\nobjectstore.backend = file\nlog.level = ERROR\n");
    folder_.write("empty.conf", "directories.tokendir = " + folder_.file("empty") +
                                    "\nobjectstore.backend = file\nlog.level = ERROR\n");
    // softhsm2-util and p11tool below find the temporary token folder through this variable, and
    // so does any process started later that inherits it.
    setenv("SOFTHSM2_CONF", tokenConfiguration().c_str(), 1);
    if (!hideSystemRegistrations(registrations_, why)) return false;
    registerOnly({{kModuleName, "module: " + softhsm_ + "\n"}});
    // The chain stops at the first failure, so why describes the step that broke and later steps
    // do not overwrite it.
    return run("softhsm2-util --init-token --free --label " + shellQuoted(kTokenLabel) + " --pin " + kPin +
                   " --so-pin 24681357",
               why) &&
           makeKey("-algorithm EC -pkeyopt ec_paramgen_curve:P-256", "01", ec_, why) &&
           makeKey("-algorithm RSA -pkeyopt rsa_keygen_bits:2048", "02", rsa_, why);
}

// Gives the new session's id, or an empty string when the reply has no result or one other than
// "0".
std::string Signer::open() {
    const auto reply =
        pageReply(service_, R"({"FunctionName":"KorvidaneEcho","LibDir":"TOOLKIT","ComName":"SignPad",)"
                            R"("minServerVersion":"1.3.0.0"})");
    return reply.count("result") != 0 && reply.at("result") == "0" ? reply.at("SessionID") : "";
}

std::string Signer::call(const std::string& session, const std::string& function, const std::string& more) {
    const auto reply = pageReply(service_, onSession(session, function, more + R"(,"hide_result":"true")"));
    return reply.count("result") != 0 ? reply.at("result") : "<no result>";
}

void Signer::release(const std::string& session) {
    pageReply(service_, onSession(session, "KorvidaneRelease"));
}

// {"Token", "0:0"} becomes ,"Token":"0:0" and an empty map gives an empty text. Values are not
// escaped, so they must contain no quotes or backslashes.
std::string members(const std::map<std::string, std::string>& values) {
    std::string text;
    for (const auto& [key, value] : values) text += ",\"" + key + "\":\"" + value + "\"";
    return text;
}

// A plain text search, not a parser: it needs exactly one space after the colon and a quoted
// value, so a number or a flag under the same key is not matched.
std::string field(const std::string& json, const std::string& key) {
    const std::string start = "\"" + key + "\": \"";
    const size_t at = json.find(start);
    if (at == std::string::npos) return "<none>";
    std::string value;
    for (size_t i = at + start.size(); i < json.size() && json[i] != '"'; ++i) {
        // The backslash is dropped and the next character kept, so an escaped quote does not end
        // the value and \/ in a base64 text becomes /.
        if (json[i] == '\\' && i + 1 < json.size()) ++i;
        value += json[i];
    }
    return value;
}

std::string flagField(const std::string& json, const std::string& key) {
    const std::string start = "\"" + key + "\": ";
    const size_t at = json.find(start);
    if (at == std::string::npos) return "<none>";
    return json.compare(at + start.size(), 4, "true") == 0 ? "true" : "false";
}

std::string base64(const std::string& bytes) {
    // gnutls_datum_t has no const pointer, hence the cast; the input is only read.
    const gnutls_datum_t data = {reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data())),
                                 static_cast<unsigned int>(bytes.size())};
    gnutls_datum_t out = {nullptr, 0};
    if (gnutls_base64_encode2(&data, &out) != 0) return "";
    std::string text(reinterpret_cast<char*>(out.data), out.size);
    // GnuTLS allocated the output, so its own free releases it, after the bytes have been copied.
    gnutls_free(out.data);
    return text;
}

std::string unbase64(const std::string& text) {
    const gnutls_datum_t data = {reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())),
                                 static_cast<unsigned int>(text.size())};
    gnutls_datum_t out = {nullptr, 0};
    if (gnutls_base64_decode2(&data, &out) != 0) return "";
    std::string bytes(reinterpret_cast<char*>(out.data), out.size);
    gnutls_free(out.data);
    return bytes;
}

std::string sha256(const std::string& text) {
    unsigned char digest[32];
    gnutls_hash_fast(GNUTLS_DIG_SHA256, text.data(), text.size(), digest);
    // The digest is 32 raw bytes that may include zeros, so the length is passed explicitly.
    return std::string(reinterpret_cast<char*>(digest), sizeof digest);
}

}  // namespace korvidane_signer_test
