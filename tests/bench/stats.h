// Summaries of timing samples.
#pragma once

#include <cstddef>
#include <vector>

// Quantiles interpolate linearly between the two nearest order statistics, so p25/p75 of a
// small sample still move with each value.
struct summary {
    size_t count = 0;
    double median = 0;
    double p25 = 0;
    double p75 = 0;
    double min = 0;
    double max = 0;
};

// q in [0, 1]; samples need not be sorted. Zero for no samples.
double quantile(std::vector<double> samples, double q);
summary summarize(const std::vector<double>& samples);
