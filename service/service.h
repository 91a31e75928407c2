// Service process ("Korvidane"): the executable OSKENAKorvidane. It starts
// the session module, opens six loopback HTTPS listeners (ports 54417, 54517
// and 54617 on 127.0.0.1 and ::1), runs the requests that ask for the main
// thread in its main loop, and shuts down when KorvidaneFinal is called (by
// a termination signal, or when the console user changes).
//
// TLS credentials ("Key"): the listener certificate read from data.dat and
// the listener private key, which is built into the program encrypted and
// recovered at run time with an AES key that the white-box resolver
// assembles. Called once, on the main thread, before the listeners start.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

// ---------------------------------------------------------------------------
// Start-up, main loop and shutdown
// ---------------------------------------------------------------------------

// Exit codes of the service.
#define KORVIDANE_EXIT_OK 0
#define KORVIDANE_EXIT_NOT_STARTED 1  // no private key, or no listener started
#define KORVIDANE_EXIT_NO_FILES 2     // no copy folder, executable folder or certificate

// The whole life of the service on the calling thread, which must be the
// process's first: start-up, the main loop, shutdown. The arguments are not
// read. Returns the exit code.
int KorvidaneMain(int argc, char** argv);
// Answers --help or --version, when it is the only argument, on standard
// output and returns the exit code (0, or 1 when the text could not be
// written); returns -1 for any other command line, which starts the service.
int KorvidaneCommandLine(int argc, char** argv);
// Begins shutdown: releases every session, sets the close flag and cuts all
// sleeps short. Callable from any thread and more than once; it stops
// neither the listeners nor the process (the main loop does).
void KorvidaneFinal();

// Sleeps up to milliseconds; returns early when cv_finalize runs and at once
// after it has run.
void cv_sleep(int milliseconds);
// Marks shutdown and wakes every cv_sleep.
void cv_finalize();
// Whether cv_finalize has run.
bool hasFinalized();

// ---------------------------------------------------------------------------
// TLS credentials
// ---------------------------------------------------------------------------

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
// lines. The caller overwrites it with random bytes and frees it: with _B,
// or by holding it as an OwnedKeyText (owned.h).
char* getKey();
// The AES key's hex text from the built-in table, or null; released with _B.
char* _A();
// Overwrites *text with random bytes, nulls *text and frees the buffer; a
// null pointer or text prints the white-box library's warning.
void _B(char** text);
