// Common utilities ("Tool"), all of them: console lines, log set-up, text
// and encoding helpers, buffers, numbers, files and paths, time, randomness
// and session identifiers.
//
// Each concern has a header of its own; include the ones a file uses. This
// one is for files that use most of them.
#pragma once

#include "buffers.h"
#include "clock.h"
#include "console.h"
#include "encoding.h"
#include "files.h"
#include "logsetup.h"
#include "numbers.h"
#include "random.h"
#include "result_codes.h"
#include "text.h"
