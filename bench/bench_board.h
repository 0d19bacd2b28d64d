#pragma once

// The benchmarks' side of the simulated board (run under orvel-sandbox --tty
// --gpio --net): the pty master as the BMC's end of the line, the BMC's
// readiness line held low, and the real daemon started as a child process.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "BMC_data_protocol.h"
#include "frame_reader.h"
#include "gpio_sim_state.h"
#include "unique_fd.h"

// CLOCK_MONOTONIC in nanoseconds.
int64_t get_Now_Ns();
// Milliseconds left until a CLOCK_MONOTONIC deadline, rounded up; 0 once past.
int get_Ms_Until(int64_t deadline_ns);

// The time bytes take on the line at 19200 baud 8N1 (10 bits a byte).
double get_Wire_Ms(size_t bytes);

// The requests the BMC sends to the host, and the answer each gets.
struct Request_Kind {
    const char* name;
    BMC::PACKET_TYPE type;
    bool response_require;
    uint8_t subaddress;
    BMC::PACKET_TYPE answer_type;
};

// PING with response-require, READ of the IPv4 address, READ of the OS name.
extern const Request_Kind request_kinds[3];

// The frame of a request of this kind from the BMC.
std::vector<uint8_t> get_Request_Bytes(const Request_Kind& kind);

// The BMC's end of the serial line.
class Bmc_Side {
public:
    // Takes the inherited pty master and the GPIO chip and pulls "bmc uart
    // ready" low, so that the host may transmit. False with *error otherwise.
    bool open(std::string* error);

    int get_Fd() const { return master.get(); }

    // Drives "bmc uart ready": low while the BMC can receive.
    void set_Bmc_Ready(bool can_receive);

    // Writes every byte, reading (and keeping) what the host sends while the
    // line is full; false when the line is gone.
    bool send_Bytes(const std::vector<uint8_t>& bytes);
    // The same for a request whose answer is timed: *sent_ns is taken just
    // before the write, because the writer can be preempted by the host's
    // answer before the call returns, which would hide that answer's time.
    bool send_Request(const std::vector<uint8_t>& bytes, int64_t* sent_ns);

    // The next whole frame from the host, waiting up to timeout_ms, and the
    // time the read that completed it returned. False when none came.
    bool get_Frame(BMC::Packet* packet, int64_t* done_ns, int timeout_ms);
    // The same, waiting up to a CLOCK_MONOTONIC deadline.
    bool get_Frame_By(BMC::Packet* packet, int64_t* done_ns, int64_t deadline_ns);

    // Waits up to timeout_ms for the host's next byte, without reading it;
    // *ready_ns is when it was seen. False when none came.
    bool wait_Byte(int64_t* ready_ns, int timeout_ms);

    // The answer to a request of this kind, skipping (and counting) the
    // host's other frames; each frame may take up to timeout_ms. False
    // when none came in time.
    bool get_Answer(const Request_Kind& kind, BMC::Packet* answer, int64_t* done_ns, int timeout_ms,
                    int* skipped_frames);

    // Reads and drops frames until none comes for quiet_ms; returns how many.
    int drop_Frames(int quiet_ms);
    // Reads and drops frames for duration_ms; returns how many.
    int drop_Frames_For(int duration_ms);

    // Reads what is there without waiting and drops the whole frames; a
    // frame still coming stays for the next read. Returns how many.
    int drop_Ready_Frames();

private:
    bool read_More(int64_t timeout_ns);

    Unique_Fd master;
    std::unique_ptr<gpio_sim::Chip> chip;
    Frame_Reader reader;
    int64_t last_read_ns = 0;
};

// A program run as a child (the daemon, the reference loop); stopped when
// the object goes away.
class Child_Process {
public:
    Child_Process() = default;
    ~Child_Process() { stop(); }
    Child_Process(const Child_Process&) = delete;
    Child_Process& operator=(const Child_Process&) = delete;

    // Starts path without arguments, DEBUG unset, its standard output and
    // error appended to log_path. False with *error when it cannot start.
    bool start(const std::string& path, const std::string& log_path, std::string* error);

    pid_t get_Pid() const { return pid; }

    // False once the child has ended; get_End_Text then says how.
    bool is_Running();
    std::string get_End_Text() const;

    // SIGTERM, then waits for it.
    void stop();

private:
    pid_t pid = -1;
    bool ended = false;
    int end_status = 0;
};

// Runs a program found on PATH with its arguments and waits for it; true
// when it exited with 0.
bool run_Program(const std::vector<std::string>& argv);

// The frame of a packet as the project's frame writer puts it on a line.
std::vector<uint8_t> get_Frame_Bytes(const BMC::Packet& packet);

// Whether packet has this type and subaddress (answers are told apart so).
bool is_Frame_Of(const BMC::Packet& packet, BMC::PACKET_TYPE type, uint8_t subaddress);
