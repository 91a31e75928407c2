// The millisecond clock ("Tool"), alone in a library of its own: the log
// writer stamps its lines with it, while the rest of the utilities mirror
// console lines into the log writer.
#pragma once

// Milliseconds since 1970.
unsigned long long GetMilliseconds();
