// One edit of a profile while a process holds its region, and the differences that
// `zavcfg status` is to report for it, in its order.  Portable: used by the POSIX
// tests and by the Windows test program.
#pragma once

#include <string>
#include <vector>

// Three machines and one host, as the holding process loads them.
inline const char STATUS_HELD_PROFILE[] = "[Machine01]\nController=WQ\nDevice=TCP1\n"
                                          "[Machine02]\nController=WQ\nDevice=COM1\n"
                                          "[Machine03]\nController=V2C\nDevice=PCI3\n"
                                          "[HOSTS]\nTCP1=10.0.0.1,8000\n";

// The same file after an edit: a value changed, a connection changed, a machine and a
// host added, a port and a system setting changed.
inline const char STATUS_EDITED_PROFILE[] = "[Machine01]\nController=WQ\nDevice=TCP1\n"
                                            "[Machine02]\nController=WQ\nDevice=COM1\n"
                                            "CacheCount=100\n"
                                            "[Machine03]\nController=V2C\nDevice=ISA2\n"
                                            "[Machine04]\nController=WQ\nDevice=COM4\n"
                                            "[System]\nConnectingTimeOut=9\n"
                                            "[HOSTS]\nTCP1=10.0.0.1,8001\nTCP2=10.0.0.2\n";

inline std::vector<std::string> StatusEditedDifferences()
{
    return {
        "machine M02 CacheCount: 256 -> 100",
        "machine M03 Device: PCI card 3 -> ISA card 2",
        "machine M04 added: WQ, serial port 4",
        "host slot 1 (TCP1) port: 8000 -> 8001",
        "host slot 2 (TCP2) added: 10.0.0.2, port 683",
        "system ConnectingTimeOut: 5 -> 9",
    };
}
