#pragma once

// The benchmarks of orvel-bench. Each runs inside orvel-sandbox --tty --gpio
// --net against the real daemon, writes its results under options.out_dir
// and returns the program's exit status (0 when it could measure).

#include <string>

#include "bench_board.h"
#include "bench_result.h"

// Idle CPU, resident memory and open descriptors of the daemon, beside the
// reference loop.
int run_Idle_Bench(const Bench_Options& options);

// Request to answer on the line: PING with response-require, READ of the
// address, READ of the OS name.
int run_Latency_Bench(const Bench_Options& options);

// One host description from start-up and from an address change, against
// its wire time.
int run_Drain_Bench(const Bench_Options& options);

// Random bytes and frames, then a valid ping.
int run_Garbage_Bench(const Bench_Options& options);

// Each request kind at the line's rate for --seconds: answers, their lag,
// and the CPU of the daemon with its shells.
int run_Flood_Bench(const Bench_Options& options);

// From a packet queued to its first byte on the line, with "bmc uart ready"
// low, and from the release of a held packet by that line's falling edge:
// --count packets each, through the link run in this process.
int run_Queue_Bench(const Bench_Options& options);

// The daemon with each count of routes in the board's main table: its CPU
// over --seconds, its peak resident memory, and its answer to a READ of the
// address, which must stay eth0's.
int run_Routes_Bench(const Bench_Options& options);

// --count changes of eth0's address and default route, each from the return
// of its ip -batch to the description's address frame at the BMC: lost and
// extra descriptions counted.
int run_Changes_Bench(const Bench_Options& options);

// Opens the line and starts the daemon (log in OUT/NAME-daemon.log), then
// drops its start-up traffic. False with *error when either fails.
bool start_Board(const Bench_Options& options, const std::string& name, Bmc_Side* line, Child_Process* daemon,
                 std::string* error);
// The same on a line already open.
bool start_Daemon(const Bench_Options& options, const std::string& name, Bmc_Side& line,
                  Child_Process* daemon, std::string* error);

// Prints the reason and returns the status for a benchmark that could not run.
int fail_Bench(const std::string& name, const std::string& error);
