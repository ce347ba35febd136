#pragma once
// Amplitude spectrum of a captured channel and the bins a frequency-response
// plot shows: the single-sided amplitude of a plain discrete Fourier
// transform (mean removed, no window, no padding), computed with FFTW; the
// direct sum as a reference; the shown bins, bar width and tick step.

#include <QVector>

namespace spectrum {

// The samples minus `mean`, transformed: entry k (0 <= k <= N/2) is |X[k]|/N,
// doubled except at k = 0 and, for even N, at k = N/2. In the samples' unit.
QVector<double> amplitudes(const QVector<double> &samples, double mean);
// The same from the direct sum over every sample for every bin: N^2 terms.
QVector<double> amplitudesDirect(const QVector<double> &samples, double mean);

// The bins 1 .. N/2-1 whose frequency i/T lies within [startHz, endHz], as
// keys (frequency divided by `perUnit`) and amplitudes, with their extremes.
struct Bars {
    QVector<double> keys;
    QVector<double> values;
    double min = 4000000000.0;
    double max = 0.0;
    // 0.8 of the key spacing; with a single bar, 0.8 of one bin (1/T, per unit).
    double width = 0.0;
};
Bars shownBars(const QVector<double> &amplitude, int samples, double spanSeconds, double startHz,
               double endHz, double perUnit = 1.0);

// Tick step of the frequency axis: ((end - start) / 10 + 9) / 10 * 10 in
// integers (200 Hz -> 20); 0 leaves the ticker's own step.
int tickStep(int startHz, int endHz);

// At most this many steps of a frequency axis carry a label.
constexpr int kMaxTicks = 20;
// The step, or 2, 5, 10, 20, ... times it, the first that divides `span`
// into at most kMaxTicks steps.
double readableStep(double step, double span);

}  // namespace spectrum
