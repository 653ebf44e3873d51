// Test fixture: a fresh fake platform per test, and attach/detach of the core on it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fake_platform.h"
#include "store/attach.h"
#include "store/cfgstate.h"
#include "store/text.h"

// True when n bytes at p are all zero.
inline bool AllZero(const void *p, size_t n)
{
    const unsigned char *b = static_cast<const unsigned char *>(p);
    for (size_t i = 0; i < n; ++i) {
        if (b[i] != 0)
            return false;
    }
    return true;
}

// A host slot holds exactly this zero-padded name, address and param.
inline void ExpectHost(const HostEntry &h, const char *name, uint8_t a, uint8_t b, uint8_t c,
                       uint8_t d, int32_t param)
{
    char expected[8] = {};
    std::memcpy(expected, name, std::strlen(name));
    EXPECT_EQ(std::memcmp(h.Name, expected, sizeof expected), 0)
        << "Name " << std::string(h.Name, FieldLen(h.Name)) << ", expected " << name;
    EXPECT_EQ(h.IpAddr[0], a);
    EXPECT_EQ(h.IpAddr[1], b);
    EXPECT_EQ(h.IpAddr[2], c);
    EXPECT_EQ(h.IpAddr[3], d);
    EXPECT_EQ(h.Param, param);
}

class CfgFixture : public ::testing::Test
{
  protected:
    void SetUp() override { FakeReset(); }
    void TearDown() override
    {
        CfgEntry(nullptr, 0);
        g_Cfg.Module = nullptr;
        FakeReset();
    }

    // Attaches as the first process of an installation whose profile is `profile`.
    int32_t Attach(const std::string &profile)
    {
        FakeSetProfile(profile);
        return CfgEntry(nullptr, 1);
    }

    CfgMap &Local() { return *g_Cfg.LocalMap; }
    CfgMap &Shared() { return *g_Cfg.SharedMap.load(); }
    DevEntry &Dev(int32_t devId) { return g_Cfg.LocalMap->DevTbl[devId]; }
    HostEntry &Host(int32_t slot) { return g_Cfg.LocalMap->HostsTbl[slot]; }
};
