// The clock, the timings and the report lines that every benchmark measures and prints with.
//
// A ratio is the median over many repetitions of one reference run and one measured run taken in
// turn, so that both meet the same load and clock speed; the median leaves out the repetitions a
// busy machine spoils, and two runs of a benchmark agree within a few percent. The software
// kernels' figures take the best batches of both sides over all processors instead
// (KernelSpeedRatio).
// Each ratio is also printed as one line "ratio|measure|value|aim|repetitions", which the
// benchmark command gathers into its table; the aim is ">=x", "<=x" or empty.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <vector>

inline double Now() {
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    return double(counter.QuadPart) / double(frequency.QuadPart);
}

// Repetitions behind each median.
constexpr int kBenchRepetitions = 31;

// The best time of one call over several rounds.
template <class Fn>
double BestTime(Fn fn) {
    double best = 1e9;
    for (int round = 0; round < 7; round++) {
        const int calls = 20;
        double start = Now();
        for (int i = 0; i < calls; i++) fn();
        double t = (Now() - start) / calls;
        if (t < best) best = t;
    }
    return best;
}

inline double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The time of one call, over calls calls.
template <class Fn>
double TimeOfCalls(Fn fn, int calls) {
    double start = Now();
    for (int i = 0; i < calls; i++) fn();
    return (Now() - start) / calls;
}

// Medians of one ratio and of the two times behind it (seconds per call).
struct BENCH_RATIO {
    double Ratio, Reference, Measured;
};

// Speed of measured against reference: reference time / measured time, so above 1 the measured is
// faster. In each repetition both run calls calls, in turn, rounds times, and the best time of
// each counts: a short draw is easily held up by other work on a shared machine.
template <class R, class M>
BENCH_RATIO MedianSpeedRatio(R reference, M measured, int calls = 10, int repetitions = kBenchRepetitions,
                             int rounds = 3) {
    std::vector<double> ratios, references, measures;
    reference(), measured();  // caches and first-use set-up out of the way
    for (int i = 0; i < repetitions; i++) {
        double r = 1e30, m = 1e30;
        for (int round = 0; round < rounds; round++) {
            r = std::min(r, TimeOfCalls(reference, calls));
            m = std::min(m, TimeOfCalls(measured, calls));
        }
        ratios.push_back(r / m);
        references.push_back(r);
        measures.push_back(m);
    }
    return {Median(ratios), Median(references), Median(measures)};
}

// Time of measured against reference: measured time / reference time, so below 1 the measured is faster.
template <class R, class M>
BENCH_RATIO MedianTimeRatio(R reference, M measured, int calls = 10, int repetitions = kBenchRepetitions,
                            int rounds = 3) {
    BENCH_RATIO speed = MedianSpeedRatio(reference, measured, calls, repetitions, rounds);
    // The median of the inverses is the inverse of the median (an odd count has one middle value).
    return {1.0 / speed.Ratio, speed.Reference, speed.Measured};
}

// Repetitions behind each kernel figure: eight on each of eight processors.
constexpr int kKernelRepetitions = 64;

// The processors the process may run on, one mask each.
inline std::vector<DWORD_PTR> ProcessorMasks() {
    std::vector<DWORD_PTR> masks;
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return masks;
    for (unsigned bit = 0; bit < sizeof(DWORD_PTR) * 8; bit++)
        if (process & (DWORD_PTR(1) << bit)) masks.push_back(DWORD_PTR(1) << bit);
    return masks;
}

// Speed of a single-threaded kernel against its reference: reference time / measured time, each
// the best batch of calls calls of its side. The sides take batches in turn, rounds times per
// repetition, and each repetition moves the thread to the next processor: on a shared machine one
// processor can stay much busier than another for seconds, so that a figure taken on whichever
// processor the scheduler chose differs from one run to the next by more than the kernels do,
// while the best batch of each side over all processors holds steady. For work on the calling
// thread alone: threads it started meanwhile would stay on its processor.
template <class R, class M>
BENCH_RATIO KernelSpeedRatio(R reference, M measured, int calls = 10, int repetitions = kKernelRepetitions,
                             int rounds = 3) {
    const std::vector<DWORD_PTR> processors = ProcessorMasks();
    HANDLE thread = GetCurrentThread();
    DWORD_PTR previous = 0;
    double r = 1e30, m = 1e30;
    for (int i = 0; i < repetitions; i++) {
        if (!processors.empty()) {
            DWORD_PTR was = SetThreadAffinityMask(thread, processors[size_t(i) % processors.size()]);
            if (i == 0) previous = was;
        }
        reference(), measured();  // the caches of this processor filled
        for (int round = 0; round < rounds; round++) {
            r = std::min(r, TimeOfCalls(reference, calls));
            m = std::min(m, TimeOfCalls(measured, calls));
        }
    }
    if (previous != 0) SetThreadAffinityMask(thread, previous);
    return {r / m, r, m};
}

// The line the benchmark command gathers; aim is ">=x", "<=x" or "" for a figure with no aim.
inline void ReportRatio(const char *measure, double ratio, const char *aim, int repetitions = kBenchRepetitions) {
    std::printf("ratio|%s|%.3f|%s|%d\n", measure, ratio, aim, repetitions);
    std::fflush(stdout);
}
