#pragma once
// The numbered groups of an INI list ("CMD0", "CMD1", ... or "Para0", ...)
// that a file really holds, whatever its count says.

#include <QStringList>

class QSettings;

// A list file states its length in a count key and keeps one group per
// entry, numbered from 0. The count is only a claim: a damaged or hand-made
// file may promise far more groups than it holds.
struct NumberedGroups {
    QStringList names;  // the groups held, numbered below the count, in number order
    int missing = 0;    // how many the count promised that the file lacks
};

// The child groups of the settings' current group named `prefix` followed
// by a number in plain decimal (no sign, no leading zero) below `count`.
// Costs what the file holds, not what the count says.
NumberedGroups numberedGroups(QSettings &file, const QString &prefix, int count);
