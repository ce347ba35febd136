/*
 * Makes the compiled-in resource collection canopen available to the program.
 */
#include "resources.h"

#include <QtGlobal>

// Stays outside any namespace, as Q_INIT_RESOURCE requires.
void initCanopenResources() { Q_INIT_RESOURCE(canopen); }
