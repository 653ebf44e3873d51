// Per-device parameters: cache and timeout setters and getters, change files, the
// background file, the controller type and the PC-direct data.
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fixture.h"
#include "store/text.h"

namespace
{

// DevId 0: TCP machine with CacheCount 1 (so its cancel unit stays at 20, above it).
// DevId 1: card machine with the default cache values.
// DevId 2: TCP machine of type WQ, whose change files are partly missing.
const char PROFILE[] = "[Machine01]\n"
                       "Controller=QTRA\n"
                       "Device=TCP\n"
                       "CacheCount=1\n"
                       "[Machine02]\n"
                       "Controller=QTRB\n"
                       "Device=ISA1\n"
                       "[Machine03]\n"
                       "Controller=WQ\n"
                       "Device=TCP\n"
                       "[CHGAPIVL]\n"
                       "QTRA=api_qtra.chg\n"
                       "WQ=api_wq.chg\n"
                       "[NC Alarm Message]\n"
                       "QTRA=alarm_qtra.msg\n"
                       "WQ=NOCHANGE\n"
                       "[PLC Message]\n"
                       "QTRA=plc_qtra.msg\n"
                       "[BACK GROUND]\n"
                       "QTRA=bg_qtra.bmp\n";

constexpr int32_t NO_TIMEOUT = ZAV_NO_TIMEOUT;
// Buffers are filled with this byte before a call, so whatever differs afterwards was written by
// it. It lies outside ASCII and so cannot be mistaken for a character of the names used here.
constexpr unsigned char GUARD = 0xA5;

// Three machines are loaded, so DevIds 0 to 2 are valid and 3 is the first invalid one until a
// test registers another. DevIds 0 and 2 are TCP machines, DevId 1 is a card; the timeout
// functions accept only the former.
class ParamsTest : public CfgFixture
{
  protected:
    void SetUp() override
    {
        CfgFixture::SetUp();
        ASSERT_EQ(Attach(PROFILE), 1);
        ASSERT_EQ(Local().Header.DevCount, 3);
    }
};

// An empty range counts as untouched.
bool Untouched(const void *p, size_t n)
{
    const unsigned char *b = static_cast<const unsigned char *>(p);
    for (size_t i = 0; i < n; ++i) {
        if (b[i] != GUARD)
            return false;
    }
    return true;
}

// Compares raw bytes, so text left behind a terminator also counts as a difference. An expected
// entry is therefore best made from a copy of the real one and changed with FieldSet.
bool SameEntry(const DevEntry &a, const DevEntry &b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// --- cache and timeout setters ---

struct SetterCase {
    const char *What;
    int32_t(ZAVCFG_CALL *Set)(int32_t, int32_t);
    // A pointer to member, so that one loop can preset and check whichever field the setter under
    // test writes.
    int32_t DevEntry::*Field;
    int32_t DevId;
    int32_t Value;
    int32_t Result;
    int32_t Stored;               // value of the field afterwards; the preset 7 when refused
    int32_t PresetCacheCount = 0; // nonzero: CacheCount of the machine before the call
};

TEST_F(ParamsTest, SettersAcceptMapAndRefuse)
{
    // The bounds are tried on both sides: exclusive 5000 and 5001, confirm 4, 5, 250 and 251. For
    // the cancel unit the bound is the machine's own count: 1 for DevId 0, 256 for DevId 1, where
    // unit 256 passes and 257 is refused. A 0 is replaced by its default before that comparison,
    // so unit 0 becomes 20 and fails against count 1.
    const SetterCase cases[] = {
        {"count 0 stands for 256", zavSetDefaultCacheCount, &DevEntry::CacheCount, 1, 0, 1, 256},
        {"count 1", zavSetDefaultCacheCount, &DevEntry::CacheCount, 1, 1, 1, 1},
        {"count has no upper bound", zavSetDefaultCacheCount, &DevEntry::CacheCount, 1, INT_MAX, 1,
         INT_MAX},
        {"count on a TCP machine", zavSetDefaultCacheCount, &DevEntry::CacheCount, 0, 10, 1, 10},
        {"negative count", zavSetDefaultCacheCount, &DevEntry::CacheCount, 1, -1, 0, 7},
        {"count, DevId -1", zavSetDefaultCacheCount, &DevEntry::CacheCount, -1, 5, 0, 7},
        {"count, DevId = DevCount", zavSetDefaultCacheCount, &DevEntry::CacheCount, 3, 5, 0, 7},

        {"unit 0 is 20, above count 1", zavSetDefaultCacheCancelUnit, &DevEntry::CacheCancelUnit, 0,
         0, 0, 7},
        {"unit 1 with count 1", zavSetDefaultCacheCancelUnit, &DevEntry::CacheCancelUnit, 0, 1, 1,
         1},
        {"unit 2 above count 1", zavSetDefaultCacheCancelUnit, &DevEntry::CacheCancelUnit, 0, 2, 0,
         7},
        {"unit 0 stands for 20", zavSetDefaultCacheCancelUnit, &DevEntry::CacheCancelUnit, 1, 0, 1,
         20},
        {"unit equal to count", zavSetDefaultCacheCancelUnit, &DevEntry::CacheCancelUnit, 1, 256, 1,
         256},
        {"unit above count", zavSetDefaultCacheCancelUnit, &DevEntry::CacheCancelUnit, 1, 257, 0,
         7},
        {"negative unit", zavSetDefaultCacheCancelUnit, &DevEntry::CacheCancelUnit, 1, -1, 0, 7},
        {"unit, invalid DevId", zavSetDefaultCacheCancelUnit, &DevEntry::CacheCancelUnit, 3, 1, 0,
         7},
        // A negative count from the profile is compared as the load compares it:
        // unsigned, so above every unit.
        {"unit with count -1", zavSetDefaultCacheCancelUnit, &DevEntry::CacheCancelUnit, 1, 300, 1,
         300, -1},

        {"exclusive 0", zavSetExclusiveTimeOut, &DevEntry::ExclusiveTimeOut, 0, 0, 1, 0},
        {"exclusive 5000", zavSetExclusiveTimeOut, &DevEntry::ExclusiveTimeOut, 0, 5000, 1, 5000},
        {"exclusive 5001", zavSetExclusiveTimeOut, &DevEntry::ExclusiveTimeOut, 0, 5001, 0, 7},
        {"exclusive -1", zavSetExclusiveTimeOut, &DevEntry::ExclusiveTimeOut, 0, -1, 0, 7},
        {"exclusive on a card machine", zavSetExclusiveTimeOut, &DevEntry::ExclusiveTimeOut, 1, 600,
         0, 7},
        {"exclusive 0 on a card machine", zavSetExclusiveTimeOut, &DevEntry::ExclusiveTimeOut, 1, 0,
         0, 7},
        {"exclusive, invalid DevId", zavSetExclusiveTimeOut, &DevEntry::ExclusiveTimeOut, -1, 100,
         0, 7},

        {"confirm 5", zavSetCommConfirmTimeOut, &DevEntry::CommConfirmTimeOut, 0, 5, 1, 5},
        {"confirm 250", zavSetCommConfirmTimeOut, &DevEntry::CommConfirmTimeOut, 2, 250, 1, 250},
        {"confirm 4", zavSetCommConfirmTimeOut, &DevEntry::CommConfirmTimeOut, 0, 4, 0, 7},
        {"confirm 251", zavSetCommConfirmTimeOut, &DevEntry::CommConfirmTimeOut, 0, 251, 0, 7},
        {"confirm on a card machine", zavSetCommConfirmTimeOut, &DevEntry::CommConfirmTimeOut, 1,
         100, 0, 7},
        {"confirm, invalid DevId", zavSetCommConfirmTimeOut, &DevEntry::CommConfirmTimeOut, 3, 100,
         0, 7},
    };
    // Each case starts from this copy. Without it, a count stored by one case would become the
    // bound of a later cancel unit case.
    const CfgMap loaded = Local();
    for (const SetterCase &c : cases) {
        SCOPED_TRACE(c.What);
        Local() = loaded;
        // An invalid DevId has no entry of its own, so machine 1 is watched in its place.
        const int32_t target = c.DevId >= 0 && c.DevId < 3 ? c.DevId : 1;
        // No accepted case stores 7, so a 7 found after the call means the setter did not write
        // the field.
        Dev(target).*c.Field = 7;
        if (c.PresetCacheCount != 0)
            Dev(target).CacheCount = c.PresetCacheCount;
        // Taken after the presets, so that they do not show up as changes in the comparison at the
        // end of the loop.
        const CfgMap before = Local();

        EXPECT_EQ(c.Set(c.DevId, c.Value), c.Result);
        EXPECT_EQ(Dev(target).*c.Field, c.Stored);
        // Nothing else changes: not the other fields (the cancel unit stays above a
        // smaller new count), not the other machines.
        Dev(target).*c.Field = 7;
        // With the tested field back at 7, the whole map must equal the snapshot byte for byte.
        // This catches a write to a neighbouring field, to another machine or to the header.
        EXPECT_EQ(std::memcmp(&Local(), &before, sizeof before), 0);
    }
}

TEST_F(ParamsTest, SmallerCountLeavesTheCancelUnitAboveIt)
{
    // The unit is checked against the count only when the unit is set. Setting count 10 below unit
    // 20 is accepted and does not pull the unit down, so code that reads both values must not rely
    // on unit <= count.
    ASSERT_EQ(Dev(1).CacheCancelUnit, 20);
    EXPECT_EQ(zavSetDefaultCacheCount(1, 10), 1);
    EXPECT_EQ(zavGetDefaultCacheCount(1), 10);
    EXPECT_EQ(zavGetDefaultCacheCancelUnit(1), 20);
}

// --- getters ---

struct GetterCase {
    const char *What;
    int32_t(ZAVCFG_CALL *Get)(int32_t);
    int32_t DevEntry::*Field;
    int32_t DevId;
    bool Gives; // true: the field's value; false: the refusal value
    // Used only where Gives is false: 0 for the cache getters, NO_TIMEOUT for the timeouts, where
    // 0 is a value that can be set.
    int32_t Refusal;
};

TEST_F(ParamsTest, GettersGiveTheFieldOrTheirRefusalValue)
{
    const GetterCase cases[] = {
        {"cache enable", zavGetDefaultCacheEnable, &DevEntry::CacheEnable, 1, true, 0},
        {"cache enable, DevId -1", zavGetDefaultCacheEnable, &DevEntry::CacheEnable, -1, false, 0},
        {"cache count", zavGetDefaultCacheCount, &DevEntry::CacheCount, 2, true, 0},
        {"cache count, DevId 3", zavGetDefaultCacheCount, &DevEntry::CacheCount, 3, false, 0},
        {"cancel unit", zavGetDefaultCacheCancelUnit, &DevEntry::CacheCancelUnit, 0, true, 0},
        {"cancel unit, DevId INT_MIN", zavGetDefaultCacheCancelUnit, &DevEntry::CacheCancelUnit,
         INT_MIN, false, 0},
        {"exclusive, TCP", zavGetExclusiveTimeOut, &DevEntry::ExclusiveTimeOut, 0, true, 0},
        {"exclusive, card", zavGetExclusiveTimeOut, &DevEntry::ExclusiveTimeOut, 1, false,
         NO_TIMEOUT},
        {"exclusive, DevId 3", zavGetExclusiveTimeOut, &DevEntry::ExclusiveTimeOut, 3, false,
         NO_TIMEOUT},
        {"confirm, TCP", zavGetCommConfirmTimeOut, &DevEntry::CommConfirmTimeOut, 2, true, 0},
        {"confirm, card", zavGetCommConfirmTimeOut, &DevEntry::CommConfirmTimeOut, 1, false,
         NO_TIMEOUT},
        {"confirm, DevId -1", zavGetCommConfirmTimeOut, &DevEntry::CommConfirmTimeOut, -1, false,
         NO_TIMEOUT},
    };
    for (const GetterCase &c : cases) {
        SCOPED_TRACE(c.What);
        // Each machine gets a different number, so reading the wrong entry is noticed: DevId 2
        // must give 4323. The card machine's timeout fields are filled as well, which shows that
        // its refusal comes from the kind of device and not from an empty field.
        for (int32_t i = 0; i < 3; ++i)
            Dev(i).*c.Field = 4321 + i;
        EXPECT_EQ(c.Get(c.DevId), c.Gives ? 4321 + c.DevId : c.Refusal);
    }
}

TEST_F(ParamsTest, LoadedTimeoutsOfTcpMachinesOnly)
{
    // Machine section defaults, as the load stored them.
    EXPECT_EQ(zavGetExclusiveTimeOut(0), 600);
    EXPECT_EQ(zavGetCommConfirmTimeOut(0), 5);
    EXPECT_EQ(zavGetExclusiveTimeOut(1), NO_TIMEOUT);
    EXPECT_EQ(zavGetCommConfirmTimeOut(1), NO_TIMEOUT);
}

// Every function that holds CfgLock releases it again, on refusals too.
TEST_F(ParamsTest, LockIsReleasedOnEveryPath)
{
    // Shared by all the text getters in the list, so it has the size of the longest text, a change
    // file name. The lambdas capture it and pd by reference; both must outlive the calls below.
    char buf[CHGFILE_LEN];
    PcDirectData pd{};
    // Mostly refusals, since an early return is where a release is easily forgotten. A new
    // function that takes the lock belongs in this list, with a refused call and, where it
    // differs, an accepted one.
    const std::vector<std::pair<const char *, std::function<void()>>> calls = {
        {"cache enable", [] { zavGetDefaultCacheEnable(5); }},
        {"set count", [] { zavSetDefaultCacheCount(1, -1); }},
        {"set unit", [] { zavSetDefaultCacheCancelUnit(0, 2); }},
        {"set exclusive", [] { zavSetExclusiveTimeOut(1, 1); }},
        {"get exclusive", [] { zavGetExclusiveTimeOut(1); }},
        {"set confirm", [] { zavSetCommConfirmTimeOut(0, 1); }},
        {"get confirm", [] { zavGetCommConfirmTimeOut(9); }},
        {"chg file", [&] { zavGetChgFileName(0, 4, buf); }},
        {"background", [&] { zavGetBackgroundFileName(2, buf); }},
        {"set controller", [] { zavSetDefaultController(0, "qtra"); }},
        {"set controller ok", [] { zavSetDefaultController(0, "QTRB"); }},
        {"get controller", [&] { zavGetDefaultController(0, buf); }},
        {"get controller refused", [&] { zavGetDefaultController(7, buf); }},
        {"pc data of a registered machine", [&] { zavGetCardNumByPCData(3, &pd); }},
        {"pc data refused", [&] { zavGetCardNumByPCData(-1, &pd); }},
    };
    // A machine registered at run time (DevId 3): its record is read under the lock.
    AddDeviceInfo info{};
    info.Kind = ZAV_ADDKIND_TCP;
    std::memcpy(info.u.Tcp.IpText, "10.0.0.9", sizeof "10.0.0.9");
    info.u.Tcp.Port = 9;
    ASSERT_EQ(zavAddDeviceTbl(0x20 << 24, &info), 1);
    for (const auto &[what, call] : calls) {
        SCOPED_TRACE(what);
        // The count must rise during the call; otherwise a function that never took the lock would
        // pass the balance check below. Waits and releases are totals, so a lock left held would
        // also fail every later entry.
        const int waits = g_Fake.LockWaits;
        call();
        EXPECT_GT(g_Fake.LockWaits, waits);
        EXPECT_EQ(g_Fake.LockWaits, g_Fake.LockReleases);
    }
}

// A plain TEST, because the fixture would attach. The refusal values must be the same as those for
// an invalid DevId.
TEST(ParamsNotAttached, EveryFunctionRefusesAndTouchesNothing)
{
    FakeReset();
    // Used both as text and as a PcDirectData, hence the alignment; the 16 extra bytes show a
    // write past the structure.
    alignas(PcDirectData) unsigned char buf[sizeof(PcDirectData) + 16];
    std::memset(buf, GUARD, sizeof buf);
    char *text = reinterpret_cast<char *>(buf);
    EXPECT_EQ(zavGetDefaultCacheEnable(0), 0);
    EXPECT_EQ(zavSetDefaultCacheCount(0, 1), 0);
    EXPECT_EQ(zavGetDefaultCacheCount(0), 0);
    EXPECT_EQ(zavSetDefaultCacheCancelUnit(0, 1), 0);
    EXPECT_EQ(zavGetDefaultCacheCancelUnit(0), 0);
    EXPECT_EQ(zavSetExclusiveTimeOut(0, 1), 0);
    EXPECT_EQ(zavGetExclusiveTimeOut(0), NO_TIMEOUT);
    EXPECT_EQ(zavSetCommConfirmTimeOut(0, 5), 0);
    EXPECT_EQ(zavGetCommConfirmTimeOut(0), NO_TIMEOUT);
    EXPECT_EQ(zavGetChgFileName(0, 0, text), 0);
    EXPECT_EQ(zavGetBackgroundFileName(0, text), 0);
    EXPECT_EQ(zavSetDefaultController(0, "WQ"), 0);
    EXPECT_EQ(zavGetDefaultController(0, text), 0);
    EXPECT_EQ(zavGetCardNumByPCData(0, reinterpret_cast<PcDirectData *>(buf)), 0);
    // This includes the PC-direct data: without an attach not even its defaults are written,
    // whereas an invalid DevId on an attached table does get them.
    EXPECT_TRUE(Untouched(buf, sizeof buf));
    // The refusal comes before the lock is asked for.
    EXPECT_EQ(g_Fake.LockWaits, 0);
}

TEST_F(ParamsTest, NullBuffersAreRefused)
{
    EXPECT_EQ(zavGetChgFileName(0, 0, nullptr), 0);
    EXPECT_EQ(zavGetBackgroundFileName(0, nullptr), 0);
    EXPECT_EQ(zavSetDefaultController(0, nullptr), 0);
    EXPECT_EQ(zavGetDefaultController(0, nullptr), 0);
    EXPECT_EQ(zavGetCardNumByPCData(0, nullptr), 0);
    // The null type must not have cleared or replaced the stored one.
    EXPECT_STREQ(Dev(0).Controller, "QTRA");
}

// --- change files ---

TEST_F(ParamsTest, ChangeFilesByKind)
{
    struct Case {
        int32_t DevId;
        uint16_t Kind;
        int32_t Result;
        const char *File; // null: the buffer stays untouched
    };
    // Kinds 0 to 3 are the index into ChgFile. An empty name is still a success: the call returns
    // 1 and writes only a terminator. Kind 4 and an invalid DevId return 0 and write nothing.
    const Case cases[] = {
        {0, 0, 1, "api_qtra.chg"},
        {0, 1, 1, "alarm_qtra.msg"},
        {0, 2, 1, "plc_qtra.msg"},
        {0, 3, 1, "bg_qtra.bmp"},
        {2, 0, 1, "api_wq.chg"},
        {2, 1, 1, ""}, // NOCHANGE
        {2, 2, 1, ""}, // no key
        {0, 4, 0, nullptr},
        {0, 0xFFFF, 0, nullptr},
        {-1, 0, 0, nullptr},
        {3, 0, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "DevId " << c.DevId << " kind " << c.Kind);
        unsigned char buf[CHGFILE_LEN + 8];
        std::memset(buf, GUARD, sizeof buf);
        EXPECT_EQ(zavGetChgFileName(c.DevId, c.Kind, reinterpret_cast<char *>(buf)), c.Result);
        if (c.File == nullptr) {
            EXPECT_TRUE(Untouched(buf, sizeof buf));
        } else {
            EXPECT_STREQ(reinterpret_cast<char *>(buf), c.File);
            // Exactly the name and its terminator are written, with no padding: "api_qtra.chg"
            // changes 13 bytes and leaves the rest of the buffer alone.
            EXPECT_TRUE(
                Untouched(buf + std::strlen(c.File) + 1, sizeof buf - std::strlen(c.File) - 1));
        }
    }
}

TEST_F(ParamsTest, LongestChangeFileFillsExactly260Bytes)
{
    const std::string name(CHGFILE_LEN - 1, 'c');
    // Written straight into the table, since the aim is the copy out of it and not the load. The
    // name and its terminator use all of the field, so a caller's buffer needs CHGFILE_LEN bytes.
    FieldSet(Dev(0).ChgFile[1], name.c_str());
    unsigned char buf[CHGFILE_LEN + 8];
    std::memset(buf, GUARD, sizeof buf);
    EXPECT_EQ(zavGetChgFileName(0, 1, reinterpret_cast<char *>(buf)), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf)), name);
    EXPECT_TRUE(Untouched(buf + CHGFILE_LEN, 8));
}

TEST_F(ParamsTest, BackgroundFileNeverWritesMoreThan40Bytes)
{
    struct Case {
        const char *What;
        int32_t DevId;
        // Always put into DevId 0, also when the case asks for another DevId; those cases must be
        // refused whatever DevId 0 holds.
        size_t NameLen; // length of the background name put into DevId 0
        int32_t Result;
    };
    // The limit is 40 bytes with the terminator: 39 characters fit, 40 do not. An empty name is
    // refused here, while zavGetChgFileName returns 1 for the same empty field.
    const Case cases[] = {
        {"short name", 0, 11, 1},
        {"39 characters fit the block", 0, 39, 1},
        {"40 characters are refused, not cut", 0, 40, 0},
        {"longest name", 0, CHGFILE_LEN - 1, 0},
        {"no background file", 0, 0, 0},
        {"machine without background file", 2, 11, 0},
        {"invalid DevId", 3, 11, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        const std::string name(c.NameLen, 'b');
        FieldSet(Dev(0).ChgFile[3], name.c_str());
        unsigned char buf[64];
        std::memset(buf, GUARD, sizeof buf);
        EXPECT_EQ(zavGetBackgroundFileName(c.DevId, reinterpret_cast<char *>(buf)), c.Result);
        if (c.Result == 1) {
            EXPECT_EQ(std::string(reinterpret_cast<char *>(buf)), name);
            // Only the bytes from 40 on are checked, so the function may pad inside its block;
            // callers must provide all 40 bytes.
            EXPECT_TRUE(Untouched(buf + 40, sizeof buf - 40));
        } else {
            EXPECT_TRUE(Untouched(buf, sizeof buf));
        }
    }
}

// --- controller type ---

TEST_F(ParamsTest, SetControllerAcceptsTheSixTypesExactly)
{
    // The order matters: V2C follows QTRB and WQ follows V2C, so a copy that did not clear the
    // field would leave old characters behind the shorter name.
    for (const char *type : {"QTRA", "QTRB", "V2C", "WQ", "V3WQ", "V4WQ"}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(zavSetDefaultController(1, type), 1);
        char expected[sizeof(DevEntry::Controller)] = {};
        std::strcpy(expected, type);
        // The old, longer name leaves nothing behind.
        EXPECT_EQ(std::memcmp(Dev(1).Controller, expected, sizeof expected), 0);
    }
    // Holds V4WQ, the last type accepted above. A refused type must change neither the controller
    // nor the change files.
    const DevEntry before = Dev(1);
    // Near misses of valid types: wrong case, a prefix, one character too many, a blank at either
    // end. The comparison neither trims nor folds case.
    for (const char *type : {"qtra", "Wq", "QTR", "QTRAX", "WQ ", " WQ", "", "NONE"}) {
        SCOPED_TRACE(testing::Message() << "'" << type << "'");
        EXPECT_EQ(zavSetDefaultController(1, type), 0);
        EXPECT_TRUE(SameEntry(Dev(1), before));
    }
    EXPECT_EQ(zavSetDefaultController(-1, "WQ"), 0);
    EXPECT_EQ(zavSetDefaultController(3, "WQ"), 0);
}

TEST_F(ParamsTest, SetControllerRereadsTheChangeFilesOfTheProfileAsItIsNow)
{
    // Replaces the profile after the attach. The new names can reach the entry only if the setter
    // reads the profile again.
    FakeSetProfile("[CHGAPIVL]\n"
                   "WQ=new_api.chg\n"
                   "[NC Alarm Message]\n"
                   "WQ=NOCHANGE\n"
                   "[BACK GROUND]\n"
                   "WQ=new_bg.bmp\n");
    // Starts from the entry as loaded, so each field not set below is expected to stay as it was.
    DevEntry expected = Dev(1);
    EXPECT_EQ(zavSetDefaultController(1, "WQ"), 1);
    FieldSet(expected.Controller, "WQ");
    FieldSet(expected.ChgFile[0], "new_api.chg");
    FieldSet(expected.ChgFile[1], "");
    FieldSet(expected.ChgFile[2], ""); // section gone
    FieldSet(expected.ChgFile[3], "new_bg.bmp");
    // DeviceCode, DeviceNo, cache values and the rest stay.
    EXPECT_TRUE(SameEntry(Dev(1), expected));

    char bg[40];
    EXPECT_EQ(zavGetBackgroundFileName(1, bg), 1);
    EXPECT_STREQ(bg, "new_bg.bmp");
}

TEST_F(ParamsTest, GetControllerCopiesWithinItsBuffer)
{
    unsigned char buf[64];
    std::memset(buf, GUARD, sizeof buf);
    EXPECT_EQ(zavGetDefaultController(2, reinterpret_cast<char *>(buf)), 1);
    EXPECT_STREQ(reinterpret_cast<char *>(buf), "WQ");

    // With its terminator this takes 40 bytes, the size a caller's buffer must have; the bytes
    // from 40 on must stay untouched.
    const std::string longest(39, 'X');
    FieldSet(Dev(2).Controller, longest.c_str());
    std::memset(buf, GUARD, sizeof buf);
    EXPECT_EQ(zavGetDefaultController(2, reinterpret_cast<char *>(buf)), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf)), longest);
    EXPECT_TRUE(Untouched(buf + 40, sizeof buf - 40));

    std::memset(buf, GUARD, sizeof buf);
    EXPECT_EQ(zavGetDefaultController(3, reinterpret_cast<char *>(buf)), 0);
    EXPECT_EQ(zavGetDefaultController(-1, reinterpret_cast<char *>(buf)), 0);
    EXPECT_TRUE(Untouched(buf, sizeof buf));
}

// --- PC-direct data ---

TEST_F(ParamsTest, PcDirectDataIsReadFromTheProfileAtCallTime)
{
    struct Case {
        const char *Keys; // lines of section Machine01
        const char *Preference;
        int32_t TimeOut;
        int16_t SubCheck;
    };
    const std::string long600(600, 'p');
    const std::string long511(511, 'p');
    // The cases below keep pointers into these strings, so the strings must be declared before the
    // array and live as long as it does.
    const std::string longKey = "PD_Preference=" + long600 + "\n";
    // A missing, zero or negative time-out becomes 30, and one above 300 becomes 300. SubCheck is
    // judged by its low 16 bits and is 1 only if they equal 1: 65537 is 0x10001 and gives 1, while
    // 65536 and 2 give 0. A preference of 600 characters is cut to 511, and NONE counts as
    // missing.
    const Case cases[] = {
        {"", "MEMORY", 30, 0},
        {"PD_Preference=NONE\n", "MEMORY", 30, 0},
        {"PD_Preference=ETHERNET\n", "ETHERNET", 30, 0},
        {longKey.c_str(), long511.c_str(), 30, 0},
        {"PD_Time_out=0\n", "MEMORY", 30, 0},
        {"PD_Time_out=-5\n", "MEMORY", 30, 0},
        {"PD_Time_out=1\n", "MEMORY", 1, 0},
        {"PD_Time_out=300\n", "MEMORY", 300, 0},
        {"PD_Time_out=301\n", "MEMORY", 300, 0},
        {"PD_Time_out=2147483647\n", "MEMORY", 300, 0},
        {"PD_SubCheck=1\n", "MEMORY", 30, 1},
        {"PD_SubCheck=2\n", "MEMORY", 30, 0},
        {"PD_SubCheck=65537\n", "MEMORY", 30, 1},
        {"PD_SubCheck=65536\n", "MEMORY", 30, 0},
        {"PD_SubCheck=-1\n", "MEMORY", 30, 0},
        {"PD_Preference=CARD\nPD_Time_out=120\nPD_SubCheck=1\n", "CARD", 120, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.Keys).substr(0, 40));
        // There is no new attach between the cases, so each result must come from a read made
        // during the call.
        FakeSetProfile(std::string("[Machine01]\n") + c.Keys);
        PcDirectData pd;
        // Filled first, so that the checks below prove that the three values were written and that
        // Reserved was not.
        std::memset(&pd, GUARD, sizeof pd);
        EXPECT_EQ(zavGetCardNumByPCData(0, &pd), 1);
        EXPECT_EQ(std::string(pd.Preference), c.Preference);
        EXPECT_EQ(pd.TimeOut, c.TimeOut);
        EXPECT_EQ(pd.SubCheck, c.SubCheck);
        EXPECT_TRUE(Untouched(pd.Reserved, sizeof pd.Reserved));
    }
}

TEST_F(ParamsTest, PcDirectDataOfAnotherMachinesSection)
{
    // The section follows the machine's number, not its DevId: DevId 2 is machine 3. Reading
    // Machine01 would give 100.
    FakeSetProfile("[Machine01]\nPD_Time_out=100\n[Machine03]\nPD_Time_out=200\n");
    PcDirectData pd{};
    EXPECT_EQ(zavGetCardNumByPCData(2, &pd), 1);
    EXPECT_EQ(pd.TimeOut, 200);
}

// A machine registered at run time reads the section of its own number, a loaded one
// the section it was loaded from, also after a registration.
TEST_F(ParamsTest, PcDirectDataOfARegisteredAndOfALoadedMachine)
{
    AddDeviceInfo info{};
    info.Kind = ZAV_ADDKIND_TCP;
    std::memcpy(info.u.Tcp.IpText, "10.0.0.9", sizeof "10.0.0.9");
    info.u.Tcp.Port = 9;
    // The top byte 0x20 is the machine number, and the new machine takes DevId 3. Its section is
    // therefore Machine20, with the number in hexadecimal.
    ASSERT_EQ(zavAddDeviceTbl(0x20 << 24, &info), 1);
    ASSERT_EQ(Local().Header.DevCount, 4);
    FakeSetProfile("[Machine01]\nPD_Time_out=100\n[Machine03]\nPD_Time_out=150\n"
                   "[Machine20]\nPD_Time_out=200\n");
    PcDirectData pd{};
    EXPECT_EQ(zavGetCardNumByPCData(3, &pd), 1);
    EXPECT_EQ(pd.TimeOut, 200);
    // The loaded machines are read after the registered one, to show that adding an entry does not
    // shift which section belongs to which DevId.
    EXPECT_EQ(zavGetCardNumByPCData(0, &pd), 1);
    EXPECT_EQ(pd.TimeOut, 100);
    EXPECT_EQ(zavGetCardNumByPCData(2, &pd), 1);
    EXPECT_EQ(pd.TimeOut, 150);
    EXPECT_EQ(zavGetCardNumByPCData(4, &pd), 0); // above the registered one
    EXPECT_EQ(g_Fake.LockWaits, g_Fake.LockReleases);
}

TEST_F(ParamsTest, PcDirectDataOfAnInvalidDevIdIsTheDefaults)
{
    // Every key differs from its default, so a call that fell back to the first machine's section
    // would be noticed.
    FakeSetProfile("[Machine01]\nPD_Preference=CARD\nPD_Time_out=100\nPD_SubCheck=1\n");
    for (int32_t devId : {-1, 3, INT_MAX}) {
        SCOPED_TRACE(devId);
        PcDirectData pd;
        std::memset(&pd, GUARD, sizeof pd);
        // The return value is 0, yet the defaults are filled in, so a caller that ignores the
        // result still gets MEMORY, 30 and 0. Reserved stays as the caller left it.
        EXPECT_EQ(zavGetCardNumByPCData(devId, &pd), 0);
        EXPECT_STREQ(pd.Preference, "MEMORY");
        EXPECT_EQ(pd.TimeOut, 30);
        EXPECT_EQ(pd.SubCheck, 0);
        EXPECT_TRUE(Untouched(pd.Reserved, sizeof pd.Reserved));
    }
}

} // namespace
