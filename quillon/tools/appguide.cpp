#include "appguide.h"

AppGuide::AppGuide(QWidget *parent) : QWidget(parent) {}

// The guide has no sub-page (encoder setting, return to zero) yet, so there is
// nothing to re-read on activation.
void AppGuide::activatePage() {}
