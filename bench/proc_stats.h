#pragma once

// What /proc tells about a running process.

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

struct Process_Sample {
    int64_t wall_ns = 0;         // CLOCK_MONOTONIC when taken
    int64_t cpu_ns = 0;          // on-CPU time of all its threads (scheduler, ns)
    int64_t ticks_cpu_ms = 0;    // utime + stime of all its threads (clock ticks)
    int64_t children_cpu_ms = 0; // user + system time of its reaped children (clock ticks)
    long rss_kib = 0;            // VmRSS
    long peak_rss_kib = 0;       // VmHWM: the highest VmRSS since it started
    long rss_anon_kib = 0;       // RssAnon: the process's own memory
    long rss_file_kib = 0;       // RssFile: mapped files, shared libraries mostly
    int open_fds = 0;            // entries of /proc/PID/fd
    int64_t wake_ups = 0;        // voluntary context switches of all its threads
};

// False when the process is gone.
bool get_Process_Sample(pid_t pid, Process_Sample* sample);

// "N -> TARGET" for each open descriptor, in the order /proc lists them.
std::vector<std::string> get_Open_Fd_Targets(pid_t pid);

// CPU used between two samples in % of one core.
double get_Cpu_Percent(const Process_Sample& from, const Process_Sample& to);

// Wake-ups a second between two samples: each voluntary context switch is a
// sleep that something ended.
double get_Wake_Ups_Per_Second(const Process_Sample& from, const Process_Sample& to);
