/*
 * Computes quantiles by sorting a copy of the samples and interpolating between neighbours, and
 * builds a summary from them and the extremes.
 */
#include "stats.h"

#include <algorithm>
#include <cmath>

double quantile(std::vector<double> samples, double q) {
    if (samples.empty()) {
        return 0;
    }
    std::sort(samples.begin(), samples.end());
    const double position = std::clamp(q, 0.0, 1.0) * static_cast<double>(samples.size() - 1);
    const size_t below = static_cast<size_t>(std::floor(position));
    // At q = 1 below is already the last index, so above is held there instead of running off the
    // end.
    const size_t above = std::min(below + 1, samples.size() - 1);
    const double fraction = position - static_cast<double>(below);
    return samples[below] + fraction * (samples[above] - samples[below]);
}

summary summarize(const std::vector<double>& samples) {
    summary out;
    out.count = samples.size();
    // Without this return, min_element would give end(), which must not be dereferenced.
    if (samples.empty()) {
        return out;
    }
    out.median = quantile(samples, 0.5);
    out.p25 = quantile(samples, 0.25);
    out.p75 = quantile(samples, 0.75);
    out.min = *std::min_element(samples.begin(), samples.end());
    out.max = *std::max_element(samples.begin(), samples.end());
    return out;
}
