#pragma once
// Serial port names for the port choosers: what the system enumerates, plus
// the pseudo-terminals of the simulated drive, which it does not.

#include <QStringList>

namespace platform {

// Names of the serial ports a user can pick. Pseudo-terminals and other
// device nodes are not enumerated by the system, so the existing paths listed
// in KD_SERIAL_PORTS (colon-separated) are added after the enumerated ports.
// Listed paths that do not exist are left out; no name appears twice.
QStringList availablePorts();

// The paths from KD_SERIAL_PORTS that exist, in their listed order.
QStringList listedPorts();

}  // namespace platform
