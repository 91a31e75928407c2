// Service process: what the executable OSKENAKorvidane runs at start-up.
//
// TLS credentials ("Key"): the listener certificate read from data.dat and
// the listener private key, which is built into the program encrypted and
// recovered at run time with an AES key that the white-box resolver
// assembles. Called once, on the main thread, before the listeners start.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

// KorvidaneReadFile results.
#define KORVIDANE_READ_OK 0
#define KORVIDANE_READ_UNOPENABLE (-1)

// Appends the file's content without its carriage returns to out;
// KORVIDANE_READ_OK, or KORVIDANE_READ_UNOPENABLE with out unchanged (also
// for a null path and for a path that opens but cannot be read).
int KorvidaneReadFile(const char* path, std::string& out);
// The certificate text of the file (printed as "KorvidaneParseCert cert: "),
// or none when the file cannot be opened or read.
std::optional<std::string> KorvidaneParseCert(const std::filesystem::path& path);
// The private key's PEM text, or null after the "Memory allocate fail"
// lines. The caller releases it with _B.
char* getKey();
// The AES key's hex text from the built-in table, or null; released with _B.
char* _A();
// Overwrites *text with random bytes, nulls *text and frees the buffer; a
// null pointer or text prints the white-box library's warning.
void _B(char** text);
