#pragma once
// Registers the studio's compiled-in resources (":/ardo/..."). A resource file
// inside a static library is not linked unless something refers to it, so
// every program that shows studio widgets calls this once.
void initArdoResources();
