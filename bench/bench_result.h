#pragma once

// Options shared by the benchmarks, and how they report: each keeps its
// numbers in OUT/NAME.txt ("KEY VALUE" lines) and prints them as
// "NAME.KEY VALUE"; raw samples go to files of their own beside it.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct Bench_Options {
    std::string daemon_path; // orvel-hostd
    std::string floor_path;  // the reference loop (idle)
    std::string out_dir;
    int seconds = 60;        // idle window, garbage phase, routes window
    int count = 1000;        // requests per kind (latency)
    int runs = 5;            // descriptions timed (drain)
    int settle_ms = 5000;    // after start-up, before measuring (idle, routes)
    int rate_bytes_s = 1920; // garbage: 19200 baud 8N1 at full load
    unsigned int seed = 1;   // garbage
    std::vector<int> route_counts = {1000, 100000, 1000000}; // routes in the table (routes)
};

class Results {
public:
    explicit Results(std::string name) : name(std::move(name)) {}

    void add(const std::string& key, const std::string& value);
    void add(const std::string& key, int64_t value);
    void add(const std::string& key, double value, int decimals);

    // Writes OUT/NAME.txt and prints the lines; false when the file fails.
    bool write(const std::string& out_dir) const;

private:
    std::string name;
    std::vector<std::pair<std::string, std::string>> lines;
};

struct Latency_Stats {
    size_t count = 0;
    double min_ms = 0;
    double p50_ms = 0;
    double p99_ms = 0;
    double max_ms = 0;
    double mean_ms = 0;
};

// Percentiles by nearest rank.
Latency_Stats get_Latency_Stats(std::vector<int64_t> samples_ns);
void add_Latency_Stats(Results* results, const std::string& prefix, const Latency_Stats& stats);

// One value per line.
bool write_Samples(const std::string& path, const std::vector<int64_t>& samples);

double get_Ms(int64_t ns);
