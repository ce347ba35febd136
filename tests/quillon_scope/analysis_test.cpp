// The capture analysis worker and the value-axis rules: cut windows, gains,
// figures, the flat-data flag, and the ranges the oscilloscope sets.
#include <gtest/gtest.h>

#include <QMutex>
#include <QSignalSpy>

#include <cmath>
#include <limits>

#include "plotdataprocesswork.h"
#include "valueaxis.h"

namespace {

// Computes every value as from + i * step instead of adding up steps, so rounding does not build
// up and the tests may compare ramp values with EXPECT_EQ.
QVector<double> ramp(int n, double from = 0.0, double step = 1.0) {
    QVector<double> v(n);
    for (int i = 0; i < n; ++i)
        v[i] = from + i * step;
    return v;
}

// Pairs the channels with a time axis 0, 1, ... n - 1, so a time in the cut window is also the
// index of its sample. The length n is passed separately because a channel may be empty or shorter
// than the time axis.
CaptureData capture(const QVector<QVector<double>> &channels, int n) {
    return CaptureData(channels, ramp(n));
}

}  // namespace

TEST(Analysis, FiguresPerChannel) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char *name;
        QVector<double> samples;
        double gain;
        QVector<double> figures;  // min, max, average, last
    };
    // The gain applies before the figures are taken: {1, -2, 3} times -1 is {-1, 2, -3}, so the
    // minimum is -3 and the maximum 2. Scaling finished figures instead would swap the two.
    const Case cases[] = {
        {"1..4", {1, 2, 3, 4}, 1.0, {1, 4, 2.5, 4}},
        {"doubled", {1, 2, 3, 4}, 2.0, {2, 8, 5, 8}},
        {"one sample", {7}, 3.0, {21, 21, 21, 21}},
        {"negative gain", {1, -2, 3}, -1.0, {-3, 2, -2.0 / 3, -3}},
        {"unordered", {3, -1, 5, 0}, 1.0, {-1, 5, 1.75, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int n = c.samples.size();
        // Data sits in channel 2 alone, with empty channels on both sides, so a result stored
        // under a wrong index shows up.
        QVector<QVector<double>> channels(6);
        channels[2] = c.samples;
        QVector<double> gains(6, 1.0);
        gains[2] = c.gain;
        const WindowAnalysis r = PlotDataProcessWork::analyse(0, 2100, capture(channels, n), gains);
        ASSERT_EQ(r.showList.size(), 6);
        ASSERT_EQ(r.window.first.size(), 6);
        ASSERT_EQ(r.showList.at(2).size(), 4);
        for (int k = 0; k < 4; ++k)
            EXPECT_DOUBLE_EQ(r.showList.at(2).at(k), c.figures.at(k)) << k;
        for (int i : {0, 1, 3, 4, 5}) {
            EXPECT_TRUE(r.showList.at(i).isEmpty());
            EXPECT_TRUE(r.window.first.at(i).isEmpty());
        }
        QVector<double> scaled = c.samples;
        for (double &v : scaled)
            v *= c.gain;
        EXPECT_EQ(r.window.first.at(2), scaled);
    }
    // A NaN gain is not 1.0: it multiplies, and NaN samples never replace a
    // number as an extreme.
    QVector<QVector<double>> channels{{1, 2}};
    const WindowAnalysis r = PlotDataProcessWork::analyse(0, 10, capture(channels, 2), {nan});
    EXPECT_TRUE(std::isnan(r.window.first.at(0).at(0)));
    // Comparisons with NaN are false, so the extremes of {2, NaN, 1} are 1 and 2. The average is
    // deliberately not part of this check.
    const WindowAnalysis r2 = PlotDataProcessWork::analyse(0, 10, capture({{2, nan, 1}}, 3), {1.0});
    EXPECT_EQ(r2.showList.at(0).at(0), 1.0);
    EXPECT_EQ(r2.showList.at(0).at(1), 2.0);
}

TEST(Analysis, WindowCut) {
    struct Case {
        int length;
        int start;
        int count;
        int firstIndex;  // -1: empty window
        int size;
    };
    // The window ends at the data's end: from 900 in 1000 samples, a count of 2100 leaves 900 to
    // 999, which is 100 samples. A start equal to the length already gives an empty window.
    const Case cases[] = {
        {5000, 2900, 2100, 2900, 2100}, {1000, 0, 2100, 0, 1000},  {1000, 900, 2100, 900, 100},
        {1000, 1000, 2100, -1, 0},      {1000, 5000, 2100, -1, 0},
    };
    for (const Case &c : cases) {
        // Packs both numbers into one trace value: length 1000 with start 5000 reads 10005000.
        SCOPED_TRACE(c.length * 10000 + c.start);
        // Values are half their index, so a mix-up of times and samples cannot pass: index 999 has
        // time 999 but value 499.5.
        const QVector<double> samples = ramp(c.length, 0.0, 0.5);
        const WindowAnalysis r =
            PlotDataProcessWork::analyse(c.start, c.count, capture({samples, samples}, c.length), {1.0, 1.0});
        ASSERT_EQ(r.window.second.size(), c.size);
        ASSERT_EQ(r.window.first.at(1).size(), c.size);
        if (c.firstIndex < 0) {
            EXPECT_TRUE(r.showList.at(1).isEmpty());
            // An empty window does not count as flat data.
            EXPECT_FALSE(r.allSame);
            continue;
        }
        EXPECT_EQ(r.window.second.first(), double(c.firstIndex));
        EXPECT_EQ(r.window.second.last(), double(c.firstIndex + c.size - 1));
        EXPECT_EQ(r.showList.at(1).at(0), c.firstIndex * 0.5);
        EXPECT_EQ(r.showList.at(1).at(3), (c.firstIndex + c.size - 1) * 0.5);
    }
    // A channel shorter than the window's start has nothing to analyse: it is
    // left out like an empty one (never read past its end).
    const WindowAnalysis r = PlotDataProcessWork::analyse(50, 100, capture({ramp(100), ramp(10)}, 100), {});
    // Both channels go in with an empty gain list. From index 50 the first still has 50 samples,
    // while the second ended at index 9.
    EXPECT_EQ(r.showList.at(0).size(), 4);
    EXPECT_TRUE(r.showList.at(1).isEmpty());
    EXPECT_TRUE(r.window.first.at(1).isEmpty());
}

TEST(Analysis, FlatDataFlag) {
    struct Case {
        const char *name;
        QVector<QVector<double>> channels;
        bool allSame;
    };
    const QVector<double> three(10, 3.0);
    // Flatness is judged across all channels together: one flat at 0 and one flat at 1 span 1, so
    // the flag is false. A span of 5e-7 still counts as the same value, 1e-6 no longer does.
    const Case cases[] = {
        {"six channels at 3", {three, three, three, three, three, three}, true},
        {"flat at 0 and at 1", {QVector<double>(10, 0.0), QVector<double>(10, 1.0)}, false},
        {"span 5e-7", {{1.0, 1.0 + 5e-7, 1.0}}, true},
        {"span 1e-6", {{0.0, 1e-6}}, false},
        {"no channel data", {{}, {}}, false},
        {"no channel at all", {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Without samples in the first channel the time axis still gets 3 points, so the false
        // flag comes from missing channel data and not from an empty time axis.
        const int n = c.channels.isEmpty() || c.channels.first().isEmpty() ? 3 : c.channels.first().size();
        const WindowAnalysis r = PlotDataProcessWork::analyse(0, 2100, capture(c.channels, n), {});
        EXPECT_EQ(r.allSame, c.allSame);
        // The result has six entries even when fewer channels, or none, are passed in.
        EXPECT_EQ(r.showList.size(), 6);
        EXPECT_EQ(r.window.first.size(), 6);
    }
}

TEST(Analysis, ProcessDataWritesFiguresAndSignalsInOrder) {
    // Declared before the worker that holds its address, so it is destroyed after it.
    QMutex lock;
    PlotDataProcessWork worker(&lock);
    QVector<DataAnalysis> analysis(6);
    analysis[0].gain = 2.0;
    analysis[3] = DataAnalysis{1.0, -9, 9, 9, 9};  // a channel without data keeps its figures
    QList<int> order;
    // Two separate spies cannot tell which signal came first, so both lambdas append to one list.
    QObject::connect(&worker, &PlotDataProcessWork::signResultShowData, [&] { order << 1; });
    QObject::connect(&worker, &PlotDataProcessWork::signResultAnalysisData, [&] { order << 2; });
    QSignalSpy shown(&worker, &PlotDataProcessWork::signResultShowData);
    QSignalSpy figures(&worker, &PlotDataProcessWork::signResultAnalysisData);

    // The gain comes from the analysis entry: 1 to 4 times 2 is {2, 4, 6, 8}, hence minimum 2,
    // maximum 8, average 5 and last 8. Four channels meet six entries here, and the entry count
    // must stay six.
    worker.processData(0, 2100, capture({{1, 2, 3, 4}, {}, {}, {}}, 4), &analysis);
    EXPECT_EQ(order, QList<int>({1, 2}));
    ASSERT_EQ(shown.count(), 1);
    EXPECT_FALSE(shown.at(0).at(0).toBool());
    const CaptureData window = shown.at(0).at(1).value<CaptureData>();
    EXPECT_EQ(window.first.at(0), QVector<double>({2, 4, 6, 8}));
    EXPECT_EQ(window.second, ramp(4));
    EXPECT_EQ(figures.at(0).at(0).value<QVector<QVector<double>>>().at(0), QVector<double>({2, 8, 5, 8}));
    EXPECT_EQ(analysis.size(), 6);
    // The gain is input, so writing the figures back must leave it alone.
    EXPECT_EQ(analysis.at(0).gain, 2.0);
    EXPECT_EQ(analysis.at(0).min, 2.0);
    EXPECT_EQ(analysis.at(0).max, 8.0);
    EXPECT_EQ(analysis.at(0).average, 5.0);
    EXPECT_EQ(analysis.at(0).last, 8.0);
    EXPECT_EQ(analysis.at(3).min, -9.0);

    // Nothing to analyse: both signals still come, the figures stay.
    worker.processData(0, 2100, CaptureData(), &analysis);
    ASSERT_EQ(shown.count(), 2);
    EXPECT_FALSE(shown.at(1).at(0).toBool());
    EXPECT_EQ(shown.at(1).at(1).value<CaptureData>().first.size(), 6);
    EXPECT_EQ(figures.at(1).at(0).value<QVector<QVector<double>>>(), QVector<QVector<double>>(6));
    EXPECT_EQ(analysis.at(0).max, 8.0);
}

TEST(ValueAxis, Rules) {
    struct Fit {
        double lo, hi, wantLo, wantHi;
    };
    // Fit after a capture or a view change.
    for (const Fit &f : {Fit{1, 1 + 1e-7, -4, 6}, Fit{-1, 4, -5, 5}, Fit{-10, 30, -16, 36},
                         Fit{0, 100, -15, 115}, Fit{-4.9, 5, -4.9 - 1.485, 5 + 1.485}}) {
        // Data well inside ±5, such as -1 to 4, gets -5 to 5. Wider data gets 15 % of its span on
        // both sides: -10 to 30 spans 40, so 6 is added at each end. The range -4.9 to 5 touches
        // the limit and is widened by 1.485.
        const QCPRange r = valueaxis::fit(f.lo, f.hi);
        // The tolerance is wider than the 1e-7 span of the first case, whose expected bounds are
        // rounded to 1 ± 5.
        EXPECT_NEAR(r.lower, f.wantLo, 1e-6) << f.lo << " " << f.hi;
        EXPECT_NEAR(r.upper, f.wantHi, 1e-6) << f.lo << " " << f.hi;
    }
    // Flat data: 0 gives (-5, 5), v gives v ± 15 % with the lower bound first.
    for (const Fit &f : {Fit{0, 0, -5, 5}, Fit{10, 10, 8.5, 11.5}, Fit{-10, -10, -11.5, -8.5}}) {
        const QCPRange r = valueaxis::flat(f.lo);
        EXPECT_NEAR(r.lower, f.wantLo, 1e-9);
        EXPECT_NEAR(r.upper, f.wantHi, 1e-9);
    }
    // A continuous refresh.
    struct Refresh {
        double lo, hi;
        QCPRange last;
        bool allSame;
        // The enum is qualified because the local struct has the same name and would hide it.
        valueaxis::Refresh what;
        double wantLo, wantHi;
    };
    using R = valueaxis::Refresh;
    // The same data and last range give different results depending on the flag: 0 to 100 becomes
    // -15 to 103.75 without it, and exactly 0 to 100 with it. Unlike fit, the refresh margins here
    // are uneven, 15 below and 3.75 above.
    const Refresh cases[] = {
        {2, 2, {-5, 5}, true, R::Set, -3, 7},
        {-20, 20, {-20, 20}, false, R::Keep, 0, 0},
        {-1, 3, {-20, 20}, false, R::SetAndStore, -5, 5},
        {0, 100, {-5, 5}, false, R::SetAndStore, -15, 103.75},
        {0, 100, {-5, 5}, true, R::SetAndStore, 0, 100},
    };
    for (const Refresh &c : cases) {
        QCPRange out;
        EXPECT_EQ(valueaxis::refresh(c.lo, c.hi, c.last, c.allSame, out), c.what) << c.lo << " " << c.hi;
        // For Keep the expected bounds are mere fillers, so the output range is not compared.
        if (c.what != R::Keep) {
            EXPECT_NEAR(out.lower, c.wantLo, 1e-9);
            EXPECT_NEAR(out.upper, c.wantHi, 1e-9);
        }
    }
}
