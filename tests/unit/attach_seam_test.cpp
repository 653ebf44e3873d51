// The attach seam that the command and the benchmarks share with attach: a region of
// their own loaded and made the working state as attach makes it.
#include <cstring>
#include <memory>

#include "fixture.h"
#include "store/attach.h"

namespace
{

const char PROFILE[] = "[Machine03]\nController=WQ\nDevice=TCP\n[Machine05]\nController=V2C\n"
                       "Device=COM2\n[System]\nConnectingTimeOut=8\n";

class SeamTest : public CfgFixture
{
  protected:
    void TearDown() override
    {
        // The regions are this test's: let the state go without releasing them.
        if (g_Cfg.CfgLock != ZW_NO_LOCK)
            ZwLockClose(g_Cfg.CfgLock);
        g_Cfg.CfgLock = ZW_NO_LOCK;
        g_Cfg.SharedRegion = nullptr;
        g_Cfg.SharedMap = nullptr;
        g_Cfg.LoadedCount = 0;
        g_Cfg.LocalMap = nullptr;
        g_Cfg.WorkSet = CfgPtrSet{};
        g_Cfg.SharedSet = CfgPtrSet{};
        CfgIndexStale();
        CfgFixture::TearDown();
    }

    std::unique_ptr<CfgMap> shared_ = std::make_unique<CfgMap>();
    std::unique_ptr<CfgMap> local_ = std::make_unique<CfgMap>();
};

TEST_F(SeamTest, LeavesTheStateAttachLeaves)
{
    // What attach leaves, for comparison.
    ASSERT_EQ(Attach(PROFILE), 1);
    const std::vector<unsigned char> attached(reinterpret_cast<unsigned char *>(&Local()),
                                              reinterpret_cast<unsigned char *>(&Local()) +
                                                  CFGMAP_SIZE);
    CfgEntry(nullptr, 0);

    std::memset(shared_.get(), 0, sizeof(CfgMap));
    CfgLoadRegion(shared_.get());
    EXPECT_EQ(shared_->Header.Ready, 1);
    ASSERT_EQ(CfgAttachRegions(shared_.get(), local_.get()), 1);
    EXPECT_TRUE(CfgReady());
    EXPECT_EQ(g_Cfg.SharedRegion, shared_.get());
    EXPECT_EQ(g_Cfg.SharedMap.load(), shared_.get());
    EXPECT_EQ(g_Cfg.LocalMap, local_.get());
    EXPECT_EQ(g_Cfg.SharedSet.DevTbl, shared_->DevTbl);
    EXPECT_EQ(g_Cfg.WorkSet.DevTbl, local_->DevTbl);
    EXPECT_EQ(g_Cfg.WorkSet.Sys, &local_->Sys);
    EXPECT_EQ(std::memcmp(local_.get(), attached.data(), CFGMAP_SIZE), 0);

    // The exported functions answer from the snapshot, and changes stay there.
    EXPECT_EQ(zavSearchDevIdByName("M05"), 1);
    EXPECT_EQ(zavGetConnectingTimeOut(), 80);
    EXPECT_EQ(zavSetDefaultCacheCount(1, 7), 1);
    EXPECT_EQ(local_->DevTbl[1].CacheCount, 7);
    EXPECT_EQ(shared_->DevTbl[1].CacheCount, 256);
    EXPECT_EQ(zavIsAddDeviceByAddr(5 << 24), 0); // the shared region is the reference
}

TEST_F(SeamTest, OneRegionServesAsBoth)
{
    FakeSetProfile(PROFILE);
    CfgLoadRegion(shared_.get());
    ASSERT_EQ(CfgAttachRegions(shared_.get(), shared_.get()), 1);
    EXPECT_EQ(g_Cfg.WorkSet.DevTbl, g_Cfg.SharedSet.DevTbl);
    EXPECT_EQ(zavSearchDevIdByName("M03"), 0);
}

TEST_F(SeamTest, RefusesAHeaderOutOfRangeOrNoLock)
{
    const struct {
        const char *What;
        int32_t DevCount, HostCount, Ready;
        bool FailLock;
    } cases[] = {
        {"DevCount 256", 256, 1, 1, false}, {"DevCount -1", -1, 1, 1, false},
        {"HostCount 0", 2, 0, 1, false},    {"HostCount 257", 2, 257, 1, false},
        {"not ready", 2, 1, 0, false},      {"no lock", 2, 1, 1, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.What);
        FakeSetProfile(PROFILE);
        CfgLoadRegion(shared_.get());
        shared_->Header.DevCount = c.DevCount;
        shared_->Header.HostCount = c.HostCount;
        shared_->Header.Ready = c.Ready;
        g_Fake.FailLockCreate = c.FailLock;
        const int locks = g_Fake.LocksCreated;
        EXPECT_EQ(CfgAttachRegions(shared_.get(), local_.get()), 0);
        EXPECT_FALSE(CfgReady());
        EXPECT_FALSE(CfgHasView());
        EXPECT_EQ(g_Cfg.CfgLock, ZW_NO_LOCK);
        // The regions stay the caller's: a detach releases neither.
        EXPECT_EQ(g_Cfg.SharedRegion, nullptr);
        EXPECT_EQ(g_Cfg.SharedMap.load(), nullptr);
        EXPECT_EQ(g_Cfg.LocalMap, nullptr);
        CfgEntry(nullptr, 0);
        EXPECT_EQ(g_Fake.MapReleases, 0);
        if (!c.FailLock) {
            EXPECT_EQ(g_Fake.LocksCreated, locks); // refused before a lock is made
        }
        EXPECT_EQ(zavSearchDevIdByName("M03"), -1); // every function refuses
        g_Fake.FailLockCreate = false;
    }
}

} // namespace
