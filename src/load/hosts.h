// The hosts table: its loader, the host-slot operations and the dotted-quad parse.
//
// All of these work on the working view (the shared region while the load runs, the
// process's snapshot afterwards) and take no lock: the load runs before CfgLock
// exists, and the run-time callers hold CfgLock around them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "store/keys.h"

constexpr int32_t DEFAULT_TCP_PORT = 683;
inline constexpr const char DEFAULT_HOST_NAME[] = "TCP";
inline constexpr const char DEFAULT_HOST_ADDR[] = "192.168.100.1";

// Fills HostsTbl and HostCount of the working view: slot 0 the default host, then one
// slot per non-empty key TCP1..TCP255 of section "HOSTS".  Fills the host index
// (CfgHostIndex) with it.
void LoadHostsTable();

// The first used slot whose Name holds exactly `text`, or -1 (always for a text of 8
// or more characters, which no Name can hold).  The text is read up to its
// terminator, but never past 8 bytes.  Answered from the host index when it describes
// the working table, else by a walk that compares each Name as one word.
int32_t FindHostNamed(const char *text);

// The slot 1..HostCount-1 (never slot 0) that a link of hosts index `index` (1..255)
// takes over: the first whose Name is "TCP" followed by a decimal value equal to the
// index, as the classic conversion reads it.  -1 when none, and for any other index.
int32_t FindTcpSlotOfIndex(int32_t index);

// Stores `name` into the Name of a slot (0..255) and keeps the host index true to it:
// used by the link registration, whose names never begin with "TCP".
void NameHostSlot(int32_t slot, const char *name);

// The used slot holding address, param and (for link slots) a name beginning with
// `name`; otherwise a new or reused slot filled with them.  -1 when no slot can be had.
// `name` may be null; it is read up to its terminator but never past 8 bytes, and at
// most its first 7 characters are stored.
int32_t FindOrAddHost(const uint8_t address[4], int32_t param, const char *name);

// Writes IpAddr and Param of a slot.  A slot outside 0..255 is left alone.
void StoreHost(int32_t slot, const uint8_t address[4], int32_t param);

// The lowest slot 1..255 that no TCP or link machine of DevTbl refers to, or -1.
int32_t FindUnusedHostSlot();

// Dotted address text to four bytes (the low 8 bits of each component); never fails,
// never changes the text and never reads past its terminator.  A null text reads as
// empty.  When `values` is given it receives the full decimal value of each of the
// four components (0 for a missing one), for callers that reject components above 255.
void ParseDottedQuad(const char *text, uint8_t address[4], int32_t values[4] = nullptr);

// `value` in plain decimal (as "%u" writes it) into out, which has room for 10
// characters; the number of characters written, without a terminator.
size_t FormatDecimal(char *out, uint32_t value);
// The four bytes of an address as a dotted quad ("%u.%u.%u.%u") with its terminator:
// at most 16 bytes into text.
void FormatDottedQuad(const uint8_t address[4], char *text);
