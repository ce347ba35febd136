#pragma once
// Qt's own dialog texts (the buttons of message and file dialogs) in Chinese,
// like the rest of the studio. They come from Qt's translation "qtbase_zh_CN"
// in Qt's translations folder (Debian: qttranslations5-l10n).

// Installs it in the application once; false when it cannot be loaded (the
// texts then stay English).
bool installQtChineseTexts();
