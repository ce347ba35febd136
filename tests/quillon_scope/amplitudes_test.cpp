// The amplitude spectrum and the bins a frequency-response plot shows: the
// fast transform against the direct sum, analytic cases (a sine on a bin, a
// constant), the shown bins with their bar width, and the tick step.
#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <cmath>

#include "amplitudes.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

double meanOf(const QVector<double> &x) {
    double s = 0;
    for (double v : x)
        s += v;
    return x.isEmpty() ? 0 : s / x.size();
}

TEST(Spectrum, FastTransformMatchesTheDirectSum) {
    QRandomGenerator random(20261217);
    // Odd and even lengths, primes and powers of two, the smallest ones too.
    for (int n : {1, 2, 3, 4, 5, 7, 8, 12, 16, 31, 64, 97, 250}) {
        SCOPED_TRACE(n);
        QVector<double> x;
        for (int i = 0; i < n; ++i)
            x << random.bounded(2000.0) - 1000.0;
        const QVector<double> fast = spectrum::amplitudes(x, meanOf(x));
        const QVector<double> direct = spectrum::amplitudesDirect(x, meanOf(x));
        ASSERT_EQ(fast.size(), n / 2 + 1);
        ASSERT_EQ(direct.size(), fast.size());
        for (int k = 0; k < fast.size(); ++k)
            EXPECT_NEAR(fast.at(k), direct.at(k), 1e-9 * 1000) << k;
    }
    EXPECT_TRUE(spectrum::amplitudes({}, 0).isEmpty());
}

TEST(Spectrum, AnalyticAmplitudes) {
    struct Case {
        const char *what;
        int n;
        double amplitude;
        int periods;  // in the n samples
        double offset;
    };
    const Case cases[] = {
        {"sine of 5 on bin 10", 200, 5, 10, 0},
        {"sine with an offset", 1000, 5, 50, 1500},
        {"odd length", 999, 2, 7, 3},
        {"on the half-rate bin", 8, 1, 4, 0},
        {"constant", 64, 0, 0, 42},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QVector<double> x;
        for (int i = 0; i < c.n; ++i)
            x << c.offset + c.amplitude * std::cos(2 * kPi * c.periods * i / c.n);
        const QVector<double> a = spectrum::amplitudes(x, meanOf(x));
        for (int k = 0; k < a.size(); ++k) {
            // Neither doubled at 0 nor at the half rate: a cosine there reads
            // its own amplitude.
            const double expected = k == c.periods && c.periods != 0 ? c.amplitude : 0.0;
            EXPECT_NEAR(a.at(k), expected, 1e-9) << k;
        }
    }
}

TEST(Spectrum, ShownBarsAndTheirWidth) {
    const QVector<double> a{0, 1, 2, 3, 4};  // N = 8: bins 0..4
    struct Case {
        const char *what;
        int n;
        double span, start, end, perUnit;
        QVector<double> keys;
        double width;
    };
    const double t = 0.07;
    const Case cases[] = {
        // Bins 1..3 at i/T; bin 0 and the half-rate bin 4 never show.
        {"all of N = 8", 8, t, 0, 200, 1, {1 / t, 2 / t, 3 / t}, 0.8 / t},
        {"per revolution", 8, t, 0, 200, 25, {1 / t / 25, 2 / t / 25, 3 / t / 25}, 0.8 / t / 25},
        // A single bar: one bin wide, not the spacing of a second bar.
        {"one bin in range", 8, t, 20, 30, 1, {2 / t}, 0.8 / t},
        {"none in range", 8, t, 100, 105, 1, {}, 0.8 / t},
        {"start above end", 8, t, 200, 0, 1, {}, 0.8 / t},
        {"too few samples", 3, t, 0, 200, 1, {}, 0.8 / t},
        {"no span", 8, 0, 0, 200, 1, {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const spectrum::Bars b = spectrum::shownBars(a, c.n, c.span, c.start, c.end, c.perUnit);
        ASSERT_EQ(b.keys.size(), c.keys.size());
        for (int i = 0; i < b.keys.size(); ++i)
            EXPECT_NEAR(b.keys.at(i), c.keys.at(i), 1e-9);
        EXPECT_NEAR(b.width, c.width, 1e-9);
        EXPECT_TRUE(std::isfinite(b.width));
    }
    // The figures the plot shows for N = 8 over 0.07 s.
    const spectrum::Bars b = spectrum::shownBars(a, 8, t, 0, 200);
    EXPECT_EQ(QString::number(b.keys.at(0), 'f', 2), QStringLiteral("14.29"));
    EXPECT_EQ(QString::number(b.keys.at(2), 'f', 2), QStringLiteral("42.86"));
    EXPECT_EQ(QString::number(b.width, 'f', 2), QStringLiteral("11.43"));
    EXPECT_EQ(b.values, (QVector<double>{1, 2, 3}));
    EXPECT_EQ(b.min, 1);
    EXPECT_EQ(b.max, 3);
}

TEST(Spectrum, TickStep) {
    const struct {
        int start, end, step;
    } cases[] = {{0, 200, 20}, {0, 1000, 100}, {0, 55, 10}, {100, 105, 0},
                 {0, 0, 0},    {0, 91, 10},    {0, 111, 20}};
    for (const auto &c : cases)
        EXPECT_EQ(spectrum::tickStep(c.start, c.end), c.step) << c.start << ".." << c.end;
}

TEST(Spectrum, ReadableTickStep) {
    // At most 20 labelled steps: the step asked for, else 2, 5, 10, 20, ...
    // times it.
    const struct {
        double step, span, readable;
    } cases[] = {
        {20, 200, 20},  {1, 8, 1},       {1, 20, 1},     {1, 21, 2},          {1, 200, 10},
        {1, 199.9, 10}, {10, 5000, 500}, {0.5, 50, 2.5}, {100, 100000, 5000},
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(spectrum::readableStep(c.step, c.span), c.readable) << c.step << " over " << c.span;
}

}  // namespace
