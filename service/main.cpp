// OSKENAKorvidane: the service process. Its whole life is KorvidaneMain.
#include "service.h"

int main(int argc, char** argv) { return KorvidaneMain(argc, argv); }
