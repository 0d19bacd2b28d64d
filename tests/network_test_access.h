/*
 * Passes calls straight to static members of Network, so a test can run one step without an
 * object. That state lasts for the whole process: what one case sets stays for the next until it
 * is overwritten or reset. The three probes come back as plain function pointers of one signature,
 * so the same test code can run over each.
 */
#pragma once

// The network module's private state and steps, for its tests (the module
// names this class its friend).

#include "network.h"

#include <cstdint>
#include <mutex>
#include <string>

class Network_Test_Access {
public:
    using Probe = bool (*)(char*, unsigned int);

    // A reference, not a copy: writing through it changes the module's own record, and no lock is
    // taken here.
    static Network::Config& config() { return Network::config; }

    // Leaves the update flag as it was; only the reset below clears it.
    static void set_Default_IP_Info(const Network::Config& record)
    {
        const std::lock_guard<std::mutex> lock(Network::default_network_info_mutex);
        Network::default_network_info = record;
    }
    // Back to the state the process starts with.
    static void reset_Default_IP_Info()
    {
        const std::lock_guard<std::mutex> lock(Network::default_network_info_mutex);
        Network::default_network_info = Network::Config{};
        Network::default_network_info_update_flag = false;
    }

    static Probe netplan_Probe() { return &Network::get_netplan_Config_Exist; }
    static Probe ifupdown_Probe() { return &Network::get_ifupdown_Config_Exist; }
    static Probe network_Manager_Probe() { return &Network::get_Network_Manager_Config_Exist; }
    static std::string get_Network_Manager_Config_Path()
    {
        return Network::get_Network_Manager_Config_Path();
    }
    static bool get_Network_Manager_Service_Status() { return Network::get_Network_Manager_Service_Status(); }
    static Network::MANAGER_TYPE get_Manager_Type(char* buffer, unsigned int buffer_length,
                                                  std::string* error = nullptr)
    {
        return Network::get_Manager_Type(buffer, buffer_length, error);
    }

    static bool update_netplan_Config(std::string* error = nullptr)
    {
        // Gives the step a valid string to write to when the caller passes null; its text is then
        // dropped.
        std::string ignored;
        return Network::update_netplan_Config(error != nullptr ? error : &ignored);
    }
};
