#include "main.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>

#include "UART_BMC_packet_thread.h"
#include "log.h"
#include "network.h"
#include "system_info.h"

static const char* const __log_tag = "main";

namespace {

volatile uint8_t timeout_count = 0;
// Cycles since the last full description.
uint8_t last_update_count = 0;
constexpr uint8_t timeout_2sec = 10;
constexpr uint8_t description_period_cycles = 60;

// A read answer carries at most this much text, and its NUL.
constexpr size_t reply_text_max = 99;
// A description text and its NUL must fit one packet's data.
constexpr size_t description_text_max = BMC::max_packet_data_length - 1;

const char* const cpu_product_name = "LX2160A";

// The OS name as the last host description read it. A read of it from the
// BMC is answered from here: a shell per request would let the peer keep a
// core busy. The description sets it on the main thread, the handler reads
// it on the link thread.
std::mutex os_name_mutex;
std::optional<std::string> os_name;

void set_OS_Name(const std::string& name)
{
    const std::lock_guard<std::mutex> lock(os_name_mutex);
    os_name = name;
}

// Before the first description (the boot-entry step can take long) the
// name is read here, once.
std::string get_OS_Name()
{
    {
        const std::lock_guard<std::mutex> lock(os_name_mutex);
        if (os_name)
            return *os_name;
    }
    const std::string name = System_Info::get_OS_Info();
    const std::lock_guard<std::mutex> lock(os_name_mutex);
    // A description that read it meanwhile is as fresh.
    if (!os_name)
        os_name = name;
    return *os_name;
}

uint8_t get_Text_Count(const std::string& text, size_t max_length)
{
    return static_cast<uint8_t>(std::min(text.size(), max_length) + 1);
}

// A packet from this host to the BMC's DESCRIPTION address.
void send_Description(BMC::PACKET_TYPE type, uint8_t subaddress, BMC::DATA_TYPE data_type, const void* data,
                      uint8_t count)
{
    BMC::Packet packet;
    BMC::init_Packet(&packet, BMC::BMC, false, type, false, BMC::DESCRIPTION, subaddress, data_type, data,
                     count);
    set_UART_BMC_Packet_Request(packet);
}

// The text travels cut to max_length characters, with its NUL.
void send_Description_Text(BMC::PACKET_TYPE type, uint8_t subaddress, const std::string& text,
                           size_t max_length)
{
    const uint8_t count = get_Text_Count(text, max_length);
    std::string buffer = text.substr(0, count - 1);
    send_Description(type, subaddress, BMC::STRING, buffer.c_str(), count);
}

// PING and PING_RESPONSE carry no data.
void send_Header_Only(BMC::PACKET_TYPE type) { send_Description(type, 0, BMC::UINT8, nullptr, 0); }

void send_Host_Description()
{
    const std::string os = System_Info::get_OS_Info();
    set_OS_Name(os);
    send_Description_Text(BMC::WRITE, BMC::SUBADDRESS_DESCRIPTION_OS, os, description_text_max);
    send_Description_Text(BMC::WRITE, BMC::SUBADDRESS_DESCRIPTION_IP_ADDRESS,
                          Network::get_Default_IP_Info().ip4_address, description_text_max);
    send_Description_Text(BMC::WRITE, BMC::SUBADDRESS_DESCRIPTION_CPU_PRUDCUT_NAME, cpu_product_name,
                          description_text_max);

    const uint64_t memory_size = System_Info::get_Memory_Total_Size();
    LOG_DEBUG_FROM("update_Broadcast_Packet", "Memory Total Size: %ld", static_cast<long>(memory_size));
    send_Description(BMC::WRITE, BMC::SUBADDRESS_DESCRIPTION_MEMORY_SIZE, BMC::UINT64, &memory_size, 1);

    uint8_t disk_count = 0;
    std::string disk_name;
    std::string disk_size;
    if (!System_Info::get_Disk_Info(&disk_count, &disk_name, &disk_size))
        return;
    LOG_DEBUG_FROM("update_Broadcast_Packet", "Disk Count : %d", disk_count);
    LOG_DEBUG_FROM("update_Broadcast_Packet", "Disk Name : %s", disk_name.c_str());
    LOG_DEBUG_FROM("update_Broadcast_Packet", "Disk Size : %s", disk_size.c_str());
    send_Description(BMC::WRITE, BMC::SUBADDRESS_DESCRIPTION_DISK_COUNT, BMC::UINT8, &disk_count, 1);
    send_Description_Text(BMC::WRITE, BMC::SUBADDRESS_DESCRIPTION_DISK_NAME, disk_name, description_text_max);
    send_Description_Text(BMC::WRITE, BMC::SUBADDRESS_DESCRIPTION_DISK_SIZE, disk_size, description_text_max);
}

// Answers a served READ of DESCRIPTION; false for a subaddress not served.
bool send_Read_Reply(uint8_t subaddress)
{
    if (subaddress == BMC::SUBADDRESS_DESCRIPTION_IP_ADDRESS) {
        send_Description_Text(BMC::READ_RESPONSE, subaddress, Network::get_Default_IP_Info().ip4_address,
                              reply_text_max);
        return true;
    }
    if (subaddress == BMC::SUBADDRESS_DESCRIPTION_OS) {
        send_Description_Text(BMC::READ_RESPONSE, subaddress, get_OS_Name(), reply_text_max);
        return true;
    }
    return false;
}

} // namespace

int BMC_Host_Received_Packet_Handler(const BMC::Packet& packet)
{
    const BMC::PACKET_TYPE type = BMC::get_Packet_Type(packet);
    const bool ping_type = type == BMC::PING || type == BMC::PING_RESPONSE;
    if (packet.packet_length < BMC::packet_header_length && !ping_type) {
        LOG_ERROR_LIMITED(get_UART_BMC_Receive_Error_Log_Limit(), "Packet Header Length Error");
        return 1;
    }

    switch (type) {
    case BMC::PING:
        LOG_DEBUG("Ping Request Packet");
        if (BMC::get_Packet_Response_Require_Flag(packet))
            send_Header_Only(BMC::PING_RESPONSE);
        return 0;
    case BMC::PING_RESPONSE:
        LOG_DEBUG("Ping Response Packet");
        return 0;
    case BMC::READ_RESPONSE:
    case BMC::WRITE:
        if (BMC::get_Packet_Data_Count(packet) == 0) {
            LOG_ERROR_LIMITED(get_UART_BMC_Receive_Error_Log_Limit(),
                              "Packet Data Length Error, %d, type: %d, address: %d, subaddress: %d",
                              BMC::get_Packet_Data_Length(packet), type, packet.address, packet.subaddress);
            return 3;
        }
        break;
    case BMC::READ:
    case BMC::WRITE_RESPONSE:
        break;
    default:
        LOG_ERROR_LIMITED(get_UART_BMC_Receive_Error_Log_Limit(), "Packet Type Error, %d", type);
        return 2;
    }

    if (packet.address != BMC::DESCRIPTION)
        return 0;
    if (type == BMC::READ && send_Read_Reply(packet.subaddress))
        return 0;
    LOG_ERROR_LIMITED(get_UART_BMC_Receive_Error_Log_Limit(),
                      "not available packet request, type: %d, address: %d, subaddress: %d", type,
                      packet.address, packet.subaddress);
    return 4;
}

int BMC_Packet_Receive_Error_Handler(BMC::Packet* response_packet, uint8_t)
{
    LOG_ERROR("");
    BMC::init_Packet(response_packet, BMC::BMC, false, BMC::ERROR, false, BMC::DESCRIPTION, 0, BMC::UINT8,
                     nullptr, 0);
    return 0;
}

void update_Broadcast_Packet(bool product_info_send)
{
    // The order of the tests decides which side effects happen: a cycle that
    // reaches 60 leaves the change flag set for the next one.
    if (!product_info_send && ++last_update_count != description_period_cycles &&
        !Network::get_Default_IP_Info_Update_Flag()) {
        const uint8_t quiet_cycles = timeout_count;
        timeout_count = quiet_cycles + 1;
        if (quiet_cycles >= timeout_2sec) {
            send_Header_Only(BMC::PING);
            timeout_count = 0;
        }
        return;
    }

    last_update_count = 0;
    send_Host_Description();
}

void update_Changed_Broadcast_Packet()
{
    if (!Network::get_Default_IP_Info_Update_Flag())
        return;
    last_update_count = 0;
    send_Host_Description();
}
