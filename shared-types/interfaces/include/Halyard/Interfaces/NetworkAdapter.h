#pragma once
#include <string>

namespace Halyard::Interfaces {

// One local address of the computer.
struct NetworkAdapter {
    std::string Address;  // textual IP address
    bool IsWireless = false;
    bool IsGigabit = false;

    NetworkAdapter() = default;
    NetworkAdapter(std::string address, bool isWireless, bool isGigabit)
        : Address(std::move(address)), IsWireless(isWireless), IsGigabit(isGigabit) {}

    friend bool operator==(const NetworkAdapter&, const NetworkAdapter&) = default;
};

}  // namespace Halyard::Interfaces
