// The two questions an operator may ask the executable without starting
// the service. Anything else on the command line is left unread, as the
// service has no options.
#include <cstdio>
#include <cstring>

#include "service.h"
#include "session.h"

namespace {

const char kHelp[] =
    "Usage: OSKENAKorvidane [--help | --version]\n"
    "\n"
    "Korvidane's background service: web pages of the sites that deploy it drive\n"
    "native adapters through it over HTTPS on 127.0.0.1 and ::1, ports 54417,\n"
    "54517 and 54617. Without these options it runs in the foreground and writes\n"
    "its console lines to standard output until SIGINT or SIGTERM.\n"
    "\n"
    "  --help     show this text and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "See OSKENAKorvidane(8).\n";

}  // namespace

int KorvidaneCommandLine(int argc, char** argv) {
    if (argc != 2 || argv == nullptr || argv[1] == nullptr) return -1;
    if (strcmp(argv[1], "--help") == 0) {
        fputs(kHelp, stdout);
    } else if (strcmp(argv[1], "--version") == 0) {
        printf("OSKENAKorvidane %s\n", KORVIDANE_SERVER_VERSION);
    } else {
        return -1;
    }
    return fflush(stdout) == 0 ? KORVIDANE_EXIT_OK : KORVIDANE_EXIT_NOT_STARTED;
}
