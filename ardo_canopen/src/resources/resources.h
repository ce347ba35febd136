#pragma once
// Registers the tool's compiled-in style sheet and artwork (":/style.qss",
// ":/icons/...", ":/logo.png" ...). A resource file inside a static library is
// linked only when something refers to it, so the program and every window
// that shows the artwork call this (more calls are harmless).
void initCanopenResources();
