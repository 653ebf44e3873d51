// The hosts table: its loader, the host-slot operations and the dotted-quad parse.
#pragma once

#include <cstdint>

constexpr int32_t DEFAULT_TCP_PORT = 683;
inline constexpr const char DEFAULT_HOST_NAME[] = "TCP";
inline constexpr const char DEFAULT_HOST_ADDR[] = "192.168.100.1";

// Fills HostsTbl and HostCount of the working view: slot 0 the default host, then one
// slot per non-empty key TCP1..TCP255 of section "HOSTS".
void LoadHostsTable();

// The used slot holding address, param and (for link slots) a name beginning with
// `name`; otherwise a new or reused slot filled with them.  -1 when no slot can be had.
// `name` may be null.
int32_t FindOrAddHost(const uint8_t address[4], int32_t param, const char *name);

// Writes IpAddr and Param of a slot.
void StoreHost(int32_t slot, const uint8_t address[4], int32_t param);

// The lowest slot 1..255 that no TCP or link machine of DevTbl refers to, or -1.
int32_t FindUnusedHostSlot();

// Dotted address text to four bytes; never fails, never changes the text.
void ParseDottedQuad(const char *text, uint8_t address[4]);
