/*
 * Derives the value axis bounds from the lowest and highest sample. These are pure functions:
 * nothing is kept between calls, so the caller holds the last range and passes it back to refresh.
 */
#include "valueaxis.h"

#include <algorithm>

namespace valueaxis {

namespace {
constexpr double kFlatSpan = 1e-6;
constexpr double kFloor = 5.0;
constexpr double kMargin = 0.15;
}  // namespace

QCPRange fit(double lo, double hi) {
    const double span = hi - lo;
    if (span < kFlatSpan) {
        const double centre = (lo + hi) / 2;
        return QCPRange(centre - kFloor, centre + kFloor);
    }
    if (lo > -kFloor && hi < kFloor)
        return QCPRange(-kFloor, kFloor);
    return QCPRange(lo - kMargin * span, hi + kMargin * span);
}

QCPRange flat(double v) {
    if (v == 0.0)
        return QCPRange(-kFloor, kFloor);
    const double a = v - kMargin * v;
    const double b = v + kMargin * v;
    // For v = -10, a is -8.5 and b is -11.5, so the two must be sorted to give (-11.5, -8.5).
    return QCPRange(std::min(a, b), std::max(a, b));
}

Refresh refresh(double lo, double hi, const QCPRange &last, bool allSame, QCPRange &out) {
    const double span = hi - lo;
    if (span < kFlatSpan) {
        const double centre = (lo + hi) / 2;
        out = QCPRange(centre - kFloor, centre + kFloor);
        return Refresh::Set;
    }
    if (lo == last.lower && hi == last.upper)
        return Refresh::Keep;
    // The upper margin is a quarter of the lower one: data from 0 to 100 give (-15, 103.75).
    if (hi < kFloor && lo > -kFloor)
        out = QCPRange(-kFloor, kFloor);
    else if (!allSame)
        out = QCPRange(lo - kMargin * span, hi + kMargin / 4 * span);
    else
        out = QCPRange(lo, hi);
    return Refresh::SetAndStore;
}

}  // namespace valueaxis
