#pragma once
// Shared set-up of the shell tests: a private application folder (log and
// database), the simulated serial drive and its received-line log.

#include "commumanage.h"
#include "datacenter.h"
#include "logging.h"
#include "studio.h"

namespace shelltest {

using kdtest::control;
using kdtest::initStudio;
using kdtest::received;
using kdtest::startSim;

}  // namespace shelltest
