// Test fixture: a fresh fake platform per test, and attach/detach of the core on it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fake_platform.h"
#include "store/cfgstate.h"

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
    CfgMap &Shared() { return *g_Cfg.SharedMap; }
    DevEntry &Dev(int32_t devId) { return g_Cfg.LocalMap->DevTbl[devId]; }
    HostEntry &Host(int32_t slot) { return g_Cfg.LocalMap->HostsTbl[slot]; }
};
