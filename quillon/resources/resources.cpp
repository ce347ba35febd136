/*
 * A function-local static makes repeated calls register the resources only once.
 */
#include "resources.h"

#include <QtGlobal>

static void initOnce() { Q_INIT_RESOURCE(ardo); }

void initArdoResources() {
    static const bool done = (initOnce(), true);
    Q_UNUSED(done);
}
