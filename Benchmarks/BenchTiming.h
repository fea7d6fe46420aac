// The clock and the best-of-rounds timing that every benchmark measures with.
#pragma once

#include <windows.h>

inline double Now() {
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    return double(counter.QuadPart) / double(frequency.QuadPart);
}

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
