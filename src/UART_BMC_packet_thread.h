#pragma once

#include <cstdint>
#include <ctime>

#include "BMC_data_protocol.h"
#include "log.h"

// A transmitted request that awaits its response until timeout_tick.
struct Transmit_Packet_Dataset {
    BMC::Packet request_packet;
    clock_t timeout_tick = 0;
};

constexpr uint16_t packet_response_timeout_ms = 5000;
constexpr uint32_t queue_size = 200;

// Starts the link thread on /dev/ttyAMA1. 0 once the thread serves; 1 without
// an error handler (nothing done); 2 when the thread ended without starting
// (the port is missing or cannot be watched); 3 when no thread could be made.
// receive_packet_handler may be null: every packet is then ignored.
uint8_t init_UART_BMC_Packet_Thread(int (*receive_packet_handler)(const BMC::Packet&),
                                    int (*packet_receive_error_handler)(BMC::Packet*, unsigned char));

// Queues a copy of request for transmission; the caller keeps its packet.
// 0 stored; 1 not running, queue full or lock failed. Any thread may call it.
uint8_t set_UART_BMC_Packet_Request(const BMC::Packet& request);

// Ends a running link thread and returns once it has ended.
void set_UART_BMC_Packet_Thread_Stop();

bool get_UART_BMC_Packet_Thread_Start_Flag();

// Caps the error lines a received frame can cause, the link's own and those
// of the received-packet callback together; the link reports how many it
// left out.
Log_Limit& get_UART_BMC_Receive_Error_Log_Limit();

// Counts the link loop's passes: one after each wait for work; it stands
// still while the thread sleeps, is stuck or is not running.
uint32_t get_UART_BMC_Packet_Thread_Pass_Count();

// True while the link thread sleeps until work comes (bytes on the port, a
// queued packet, an edge of the BMC's line, a time-out due); false while it
// works, and while it is not running.
bool get_UART_BMC_Packet_Thread_Waiting();

// Lock hook of the link's queue and list: data is a pthread_mutex_t*.
uint8_t set_Mutex_Lock(bool enable, void* data);
