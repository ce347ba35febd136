#pragma once
// The simulator's control channel: one command line (from standard input or
// -c) that changes the drive's behaviour, injects faults or inspects it.

#include "console.h"
#include "drive.h"
#include "linelog.h"

#include <string>

namespace sim {

// Runs one control command; an empty result means success, otherwise the
// reason it was refused. Sets `quit` for "quit".
std::string control(const std::string &line, Console &con, Drive &drive, LogSink &log, bool &quit,
                    double now);

}  // namespace sim
