// Median and 99th percentile of a benchmark's samples (microseconds).
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace varlune::bench {

struct Summary {
    double median_us;
    double p99_us;
};

inline Summary summarise(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    auto at = [&](double q) { return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1))]; };
    return {at(0.5), at(0.99)};
}

}  // namespace varlune::bench
