// Controller links: name checks, the link entries of section "HOSTS" and their
// registration at load.
#pragma once

#include <cstdint>

constexpr int32_t DEFAULT_LINK_BYTE1 = 0;
constexpr int32_t DEFAULT_LINK_BYTE2 = 255;
constexpr int32_t DEFAULT_LINK_BYTE3 = 2;
constexpr int32_t DEFAULT_LINK_BYTE4 = 0;
inline constexpr const char DEFAULT_LINK_NAME[] = "MREA";
inline constexpr const char DEFAULT_LINK_ADDR[] = "192.168.100.1";

// Link bytes packed into a host slot's Param: byte 1 most significant.
constexpr int32_t PackLinkBytes(uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4)
{
    return static_cast<int32_t>((static_cast<uint32_t>(b1) << 24) |
                                (static_cast<uint32_t>(b2) << 16) |
                                (static_cast<uint32_t>(b3) << 8) | static_cast<uint32_t>(b4));
}

// 0 when the text (or null) is a valid dotted IPv4 address, else -1.
int32_t CheckIpAddrText(const char *text);

// Registers the link of an "MR" machine in the hosts table of the working view.
// Result: 0 (not a link type), 4096 (no slot), or 4096 + slot.
int32_t RegisterLinkHost(const char *device);
