// OSKENAKorvidane: the service process. Its whole life is KorvidaneMain,
// unless the operator only asks for its help or version.
#include "service.h"

int main(int argc, char** argv) {
    const int answered = KorvidaneCommandLine(argc, argv);
    return answered >= 0 ? answered : KorvidaneMain(argc, argv);
}
