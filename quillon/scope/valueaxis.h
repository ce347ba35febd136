#pragma once
// The oscilloscope's rules for the value axis: a floor of ±5 for small
// signals, margins around larger ones and a sensible range for flat data.

#include <qcustomplot.h>

namespace valueaxis {

// The range for data spanning (lo, hi): a span below 1e-6 gives the centre ± 5;
// data inside (−5, 5) give (−5, 5); else 15 % of the span is added on each side.
QCPRange fit(double lo, double hi);

// The range for data that all lie at v: v ± 15 % (lower bound first), or
// (−5, 5) when v is 0.
QCPRange flat(double v);

// What a continuous refresh does with the value axis.
enum class Refresh {
    Keep,         // leave the range as it is
    Set,          // set `out` (flat data: centre ± 5)
    SetAndStore,  // set `out` and remember it as the last range set
};

// The range a continuous refresh sets for data spanning (lo, hi), given the
// range it stored last time and whether every shown sample lies on one level.
Refresh refresh(double lo, double hi, const QCPRange &last, bool allSame, QCPRange &out);

}  // namespace valueaxis
