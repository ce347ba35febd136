/*
 * Both transforms yield raw magnitudes for bins 0 to n/2 and share toAmplitudes for the scaling,
 * so their results can be compared bin by bin. shownBars then picks the bins to draw from such a
 * result, and tickStep and readableStep choose the axis step for the same range. No function here
 * keeps data between calls.
 */
#include "amplitudes.h"

#include <fftw3.h>

#include <cmath>
#include <memory>

namespace spectrum {

namespace {

// Scales the bin magnitudes into single-sided amplitudes.
void toAmplitudes(QVector<double> &a, int n) {
    for (int k = 0; k < a.size(); ++k) {
        a[k] /= n;
        // Bin 0 and, for even n, bin n/2 have no mirror image in the omitted half, so they are not
        // doubled: with n = 8, bins 1 to 3 are.
        if (k != 0 && !(n % 2 == 0 && k == n / 2))
            a[k] *= 2.0;
    }
}

// Memory from fftw_malloc has to go back through fftw_free, not delete.
struct FftwFree {
    void operator()(void *p) const { fftw_free(p); }
};

}  // namespace

QVector<double> amplitudes(const QVector<double> &samples, double mean) {
    const int n = samples.size();
    if (n == 0)
        return {};
    const int bins = n / 2 + 1;
    std::unique_ptr<double, FftwFree> in(static_cast<double *>(fftw_malloc(sizeof(double) * n)));
    std::unique_ptr<fftw_complex, FftwFree> out(
        static_cast<fftw_complex *>(fftw_malloc(sizeof(fftw_complex) * bins)));
    // Planning may overwrite the input: plan first, then fill it.
    fftw_plan plan = fftw_plan_dft_r2c_1d(n, in.get(), out.get(), FFTW_ESTIMATE);
    for (int i = 0; i < n; ++i)
        in.get()[i] = samples.at(i) - mean;
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    QVector<double> a(bins);
    for (int k = 0; k < bins; ++k)
        a[k] = std::hypot(out.get()[k][0], out.get()[k][1]);
    toAmplitudes(a, n);
    return a;
}

QVector<double> amplitudesDirect(const QVector<double> &samples, double mean) {
    const int n = samples.size();
    if (n == 0)
        return {};
    QVector<double> x(samples);
    for (double &v : x)
        v -= mean;
    const double w = -6.283185307179586 / n;
    QVector<double> a(n / 2 + 1);
    for (int k = 0; k < a.size(); ++k) {
        double re = 0.0;
        double im = 0.0;
        for (int i = 0; i < n; ++i) {
            const double angle = i * (k * w);
            re += std::cos(angle) * x.at(i);
            im += std::sin(angle) * x.at(i);
        }
        a[k] = std::sqrt(re * re + im * im);
    }
    toAmplitudes(a, n);
    return a;
}

Bars shownBars(const QVector<double> &amplitude, int samples, double spanSeconds, double startHz,
               double endHz, double perUnit) {
    Bars b;
    if (spanSeconds <= 0 || perUnit <= 0)
        return b;
    // The keys rise with i, which drawBars relies on. With no bin in range, min and max keep their
    // start values, so callers test keys first.
    for (int i = 1; i <= samples / 2 - 1 && i < amplitude.size(); ++i) {
        const double f = i / spanSeconds;
        if (f < startHz || f > endHz)
            continue;
        b.keys.append(f / perUnit);
        b.values.append(amplitude.at(i));
        b.min = std::min(b.min, amplitude.at(i));
        b.max = std::max(b.max, amplitude.at(i));
    }
    b.width = b.keys.size() >= 2 ? 0.8 * (b.keys.at(1) - b.keys.at(0)) : 0.8 / spanSeconds / perUnit;
    return b;
}

// Spans under 10 Hz give 0; 250 Hz gives 25 + 9 = 34, cut to 30.
int tickStep(int startHz, int endHz) { return ((endHz - startHz) / 10 + 9) / 10 * 10; }

double readableStep(double step, double span) {
    if (!(step > 0) || !std::isfinite(step) || !std::isfinite(span))
        return step;
    // 1, 2, 5, 10, 20, 50, ... times the step asked for.
    const double factors[] = {2.0, 2.5, 2.0};
    // Step 10 over a span of 1000 grows to 20, then 50, where 20 steps remain. The checks above
    // keep a zero or infinite step from looping forever.
    for (int i = 0; span / step > kMaxTicks; ++i)
        step *= factors[i % 3];
    return step;
}

}  // namespace spectrum
