/*
 * Collects a benchmark's figures as ordered key and text pairs, then writes them to a file and to
 * standard output. Raw nanosecond samples are reduced to statistics in milliseconds, which enter
 * the same list under a prefix; the samples themselves can be saved separately.
 */
#include "bench_result.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numeric>

void Results::add(const std::string& key, const std::string& value) { lines.emplace_back(key, value); }

void Results::add(const std::string& key, int64_t value) { add(key, std::to_string(value)); }

void Results::add(const std::string& key, double value, int decimals)
{
    char text[64];
    snprintf(text, sizeof text, "%.*f", decimals, value);
    add(key, std::string(text));
}

// The directory must exist, since opening the file does not create it. The lines are printed even
// when the file cannot be written.
bool Results::write(const std::string& out_dir) const
{
    std::ofstream file(out_dir + "/" + name + ".txt");
    for (const auto& line : lines) {
        file << line.first << ' ' << line.second << '\n';
        printf("%s.%s %s\n", name.c_str(), line.first.c_str(), line.second.c_str());
    }
    fflush(stdout);
    return static_cast<bool>(file);
}

double get_Ms(int64_t ns) { return static_cast<double>(ns) / 1e6; }

// Sorts its own copy, so the caller's samples keep their order. No samples gives all zeros, with
// count 0 to tell that apart from a real result.
Latency_Stats get_Latency_Stats(std::vector<int64_t> samples_ns)
{
    Latency_Stats stats;
    if (samples_ns.empty())
        return stats;
    std::sort(samples_ns.begin(), samples_ns.end());
    // With 5 samples, 50 % gives ceil(2.5) = 3, the third smallest, and 99 % gives the fifth. The
    // floor of 1 keeps the subtraction from wrapping below zero.
    const auto rank = [&](double percent) {
        const size_t index = static_cast<size_t>(std::ceil(percent / 100.0 * samples_ns.size()));
        return get_Ms(samples_ns[std::max<size_t>(index, 1) - 1]);
    };
    stats.count = samples_ns.size();
    stats.min_ms = get_Ms(samples_ns.front());
    stats.p50_ms = rank(50);
    stats.p99_ms = rank(99);
    stats.max_ms = get_Ms(samples_ns.back());
    // The 64-bit zero sets the type of the sum; a plain 0 would add in int and overflow after
    // about 2.1 seconds of nanoseconds.
    stats.mean_ms =
        get_Ms(std::accumulate(samples_ns.begin(), samples_ns.end(), int64_t{0})) / samples_ns.size();
    return stats;
}

void add_Latency_Stats(Results* results, const std::string& prefix, const Latency_Stats& stats)
{
    results->add(prefix + ".count", static_cast<int64_t>(stats.count));
    results->add(prefix + ".min_ms", stats.min_ms, 3);
    results->add(prefix + ".p50_ms", stats.p50_ms, 3);
    results->add(prefix + ".p99_ms", stats.p99_ms, 3);
    results->add(prefix + ".max_ms", stats.max_ms, 3);
    results->add(prefix + ".mean_ms", stats.mean_ms, 3);
}

bool write_Samples(const std::string& path, const std::vector<int64_t>& samples)
{
    std::ofstream file(path);
    for (const int64_t sample : samples)
        file << sample << '\n';
    return static_cast<bool>(file);
}
