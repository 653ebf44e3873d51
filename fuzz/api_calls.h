// Calls of the exported functions driven by fuzz input, shared by the fuzz targets of
// the interface.  Every argument comes from the input: integers (biased towards the
// boundaries the functions test), DevIds, machine addresses, texts of arbitrary bytes
// and AddDeviceInfo records of arbitrary bytes.  Every text and every out buffer is
// allocated to its exact stated size, so that a read or write past it is caught.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "store/cfgstate.h"
#include "zavcfg.h"

namespace fuzzcalls
{

// Flushes stdout by hand because abort() need not flush it, and the message would otherwise be
// lost. The abort is what the fuzzer records as a crash, so a broken rule stops the run at the
// input that caused it.
[[noreturn]] inline void Fail(const char *target, const std::string &what)
{
    std::printf("%s: %s\n", target, what.c_str());
    std::fflush(stdout);
    std::abort();
}

// The input, read front to back; zeros once it is used up.
class Bytes
{
  public:
    // Keeps only a pointer into the caller's buffer, so the data must outlive this reader.
    Bytes(const uint8_t *data, size_t size) : p_(data), n_(size) {}
    bool Empty() const { return n_ == 0; }
    uint8_t U8()
    {
        // Reading past the end is allowed and gives 0. A call that starts on the last input byte
        // therefore still gets all its arguments.
        if (n_ == 0)
            return 0;
        --n_;
        return *p_++;
    }
    uint32_t U32()
    {
        // Lowest byte first, whatever the host's byte order: the bytes 01 02 00 00 give 0x0201 =
        // 513.
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<uint32_t>(U8()) << (8 * i);
        return v;
    }
    void Take(void *out, size_t len)
    {
        // Fills all `len` bytes of `out`; those the input can't supply become zeros, so no byte
        // stays uninitialised.
        auto *o = static_cast<uint8_t *>(out);
        for (size_t i = 0; i < len; ++i)
            o[i] = U8();
    }

  private:
    const uint8_t *p_;
    size_t n_;
};

// A heap block of exactly `size` bytes, filled with a mark.
class Block
{
  public:
    // The default mark 0xCC is not zero, so Terminated() is true only once the called function has
    // written a terminator, and a byte that still holds the mark shows that nothing else was
    // stored there.
    explicit Block(size_t size, uint8_t mark = 0xCC) : size_(size)
    {
        // malloc(0) may return null, so size 0 gets one byte. `size_` stays 0, and Terminated()
        // then searches nothing and gives false.
        p_ = static_cast<char *>(std::malloc(size == 0 ? 1 : size));
        std::memset(p_, mark, size == 0 ? 1 : size);
    }
    ~Block() { std::free(p_); }
    // The destructor frees the block, so a copy would free it a second time.
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;
    char *Get() { return p_; }
    uint8_t *Bytes() { return reinterpret_cast<uint8_t *>(p_); }
    bool Terminated() const { return std::memchr(p_, '\0', size_) != nullptr; }

  private:
    char *p_;
    size_t size_;
};

// A text of arbitrary bytes, at most `max` of them, terminated; or null now and then.
class Text
{
  public:
    Text(Bytes &in, size_t max)
    {
        // One byte decides both null and length: 0xFF gives null, any other value its remainder by
        // max + 1. With max 16, b = 20 gives 20 % 17 = 3 bytes. An input that is used up gives an
        // empty text, not null.
        const uint8_t b = in.U8();
        if (b == 0xFF) {
            p_ = nullptr;
            return;
        }
        const size_t len = b % (max + 1);
        p_ = static_cast<char *>(std::malloc(len + 1));
        // The bytes may include zeros, so the called function can see a shorter text than `len`.
        in.Take(p_, len);
        p_[len] = '\0';
    }
    ~Text() { std::free(p_); }
    Text(const Text &) = delete;
    Text &operator=(const Text &) = delete;
    const char *Get() const { return p_; }

  private:
    char *p_;
};

// Read anew on each use, since a registration can raise the count in the middle of a sequence. The
// pointer in the work set is followed only when CfgReady() holds; otherwise the table counts as
// empty.
inline int32_t DevCount()
{
    return CfgReady() ? *g_Cfg.WorkSet.DevCount : 0;
}

// The first byte picks the source: 0..63 gives the small numbers -16..47, 64..159 an entry of
// `edges`, and 160..255 a full 32-bit word from the next four bytes.
inline int32_t Int(Bytes &in)
{
    // Holds both sides of limits that Call checks: 250 and 251 for the confirm timeout, 5000 and
    // 5001 for the exclusive one, 10000 and 10001 for the connecting one. A changed limit needs
    // its new neighbours here.
    static const int32_t edges[] = {0,       1,     -1,    2,     4,     5,         20,
                                    250,     251,   255,   256,   300,   301,       5000,
                                    5001,    10000, 10001, 65535, 65536, INT32_MAX, INT32_MIN,
                                    0x10001, 4096,  4351,  48,    303,   0x7FFF,    -2};
    const uint8_t b = in.U8();
    if (b < 64)
        return static_cast<int32_t>(b) - 16;
    // The table has 28 entries, so b = 64 picks entry 64 % 28 = 8, which is 251.
    if (b < 160)
        return edges[b % (sizeof edges / sizeof edges[0])];
    return static_cast<int32_t>(in.U32());
}

// Mostly an index in or just around the table. With 13 devices the remainder by 16 less 1 gives
// -1..14, so -1, 13 and 14 test the bounds on both sides. First bytes from 0xF0 up give any 32-bit
// word.
inline int32_t DevId(Bytes &in)
{
    const uint8_t b = in.U8();
    if (b < 0xF0)
        return static_cast<int32_t>(b % static_cast<uint32_t>(DevCount() + 3)) - 1;
    return static_cast<int32_t>(in.U32());
}

// A machine address: mostly one of the table, else any machine number, else any word.
inline int32_t Address(Bytes &in)
{
    const uint8_t b = in.U8();
    // The count is tested against DEVTBL_MAX before it is used to index, because a region of
    // foreign contents may state more entries than the table holds. An empty or oversized table
    // falls through to the bare machine number, which may be 0. With 13 devices, b = 30 picks
    // entry 30 % 13 = 4 and sets its low bits to 30 & 3 = 2.
    const int32_t n = DevCount();
    uint32_t a;
    if (b < 128 && n > 0 && n <= DEVTBL_MAX)
        a = g_Cfg.WorkSet.DevTbl[b % n].Address | (b & 3u);
    else if (b < 224)
        a = static_cast<uint32_t>(in.U8()) << 24;
    else
        a = in.U32();
    return static_cast<int32_t>(a);
}

// True for about one byte in `oneIn`, which must not be 0. The zero of a used-up input also counts
// as true, so the rare choice is the one taken at the end of the input.
inline bool Maybe(Bytes &in, uint8_t oneIn)
{
    return in.U8() % oneIn == 0;
}

// Runs one call chosen by the input.  `strict`: the snapshot was loaded by this
// library, so the results must also lie within the ranges the functions give;
// otherwise (a region of foreign contents) only the memory rules are checked.
inline void Call(const char *target, Bytes &in, bool strict)
{
    // Each check goes through here, so a failure names the fuzz target and the rule that was
    // broken.
    auto expect = [&](bool ok, const char *what) {
        if (!ok)
            Fail(target, what);
    };
    auto oneOf01 = [&](int32_t r, const char *what) { expect(r == 0 || r == 1, what); };
    // Taken before the call: case 22 and the check at the end compare against it.
    const int32_t countBefore = DevCount();

    // The modulus must equal the number of cases, 0..48. A new case needs it raised, which also
    // changes the calls that stored inputs make.
    switch (in.U8() % 49) {
    case 0: {
        const int32_t m = Int(in);
        Block c(40), d(40);
        const int32_t r = zavGetConfigData(m, c.Get(), d.Get());
        oneOf01(r, "zavGetConfigData result");
        if (r == 1)
            expect(c.Terminated() && d.Terminated(), "zavGetConfigData texts");
        break;
    }
    case 1: {
        const int32_t n = DevCount();
        // Names lie 5 bytes apart, so 13 machines need exactly 65 bytes. With none, one byte is
        // still allocated.
        Block list(n > 0 ? static_cast<size_t>(5 * n) : 1);
        expect(zavGetDevTbl(list.Get()) == n, "zavGetDevTbl count");
        if (strict) {
            for (int32_t i = 0; i < n; ++i)
                expect(std::strlen(list.Get() + 5 * i) == 3, "zavGetDevTbl name");
        }
        break;
    }
    case 2: {
        Text name(in, 16);
        const int32_t r = zavSearchDevIdByName(name.Get());
        expect(r == -1 || (r >= 0 && r < DevCount()), "zavSearchDevIdByName result");
        break;
    }
    case 3: {
        const int32_t r = zavSearchDevIdByAddr(Address(in));
        expect(r == -1 || (r >= 0 && r < DevCount()), "zavSearchDevIdByAddr result");
        break;
    }
    case 4: {
        const int32_t id = DevId(in);
        // -7 marks an untouched output: when the call is refused for its null pointer, the other
        // output must still hold it.
        int32_t code = -7, no = -7;
        const bool nulls = Maybe(in, 16);
        const int32_t r = zavGetDeviceCode(id, nulls ? nullptr : &code, &no);
        oneOf01(r, "zavGetDeviceCode result");
        if (nulls)
            expect(r == 0 && no == -7, "zavGetDeviceCode with null");
        if (r == 1 && strict)
            expect(code >= 1 && code <= 4 && no >= 0, "zavGetDeviceCode values");
        break;
    }
    case 5: {
        Block c(40);
        const int32_t r = zavGetControllerByAddr(Address(in), c.Get());
        oneOf01(r, "zavGetControllerByAddr result");
        // Checked whatever the result is, unlike the query by name below: a 0 must also leave a
        // terminated text.
        expect(c.Terminated(), "zavGetControllerByAddr text");
        break;
    }
    case 6: {
        Text name(in, 16);
        Block c(40);
        const int32_t r = zavGetControllerByName(name.Get(), c.Get());
        oneOf01(r, "zavGetControllerByName result");
        if (r == 1)
            expect(c.Terminated(), "zavGetControllerByName text");
        break;
    }
    case 7: {
        Text name(in, 16);
        const int32_t r = zavGetAddressByName(name.Get());
        // Only machine number bits may be set. The result 0 passes too.
        expect((static_cast<uint32_t>(r) & ~MACHINE_ADDR_MASK) == 0, "zavGetAddressByName");
        break;
    }
    case 8:
        (void)zavGetDefaultCacheEnable(DevId(in));
        break;
    case 9: {
        // The two reads are separate statements because C++ leaves the order of argument
        // evaluation open; inside the call, one input could mean different calls under different
        // compilers.
        const int32_t id = DevId(in);
        const int32_t v = Int(in);
        const int32_t r = zavSetDefaultCacheCount(id, v);
        oneOf01(r, "zavSetDefaultCacheCount result");
        // Only refusal can be demanded. A count of 0 or more may still be refused, for instance
        // for a DevId outside the table.
        if (v < 0)
            expect(r == 0, "zavSetDefaultCacheCount took a negative count");
        break;
    }
    case 10:
        (void)zavGetDefaultCacheCount(DevId(in));
        break;
    case 11: {
        const int32_t id = DevId(in);
        const int32_t v = Int(in);
        const int32_t r = zavSetDefaultCacheCancelUnit(id, v);
        oneOf01(r, "zavSetDefaultCacheCancelUnit result");
        if (v < 0)
            expect(r == 0, "zavSetDefaultCacheCancelUnit took a negative unit");
        break;
    }
    case 12:
        (void)zavGetDefaultCacheCancelUnit(DevId(in));
        break;
    case 13: {
        const int32_t id = DevId(in);
        const int32_t v = Int(in);
        const int32_t r = zavSetExclusiveTimeOut(id, v);
        oneOf01(r, "zavSetExclusiveTimeOut result");
        if (v < 0 || v > 5000)
            expect(r == 0, "zavSetExclusiveTimeOut took an out-of-range value");
        break;
    }
    case 14: {
        const int32_t r = zavGetExclusiveTimeOut(DevId(in));
        if (strict)
            expect(r == ZAV_NO_TIMEOUT || (r >= 0 && r <= 5000), "zavGetExclusiveTimeOut");
        break;
    }
    case 15: {
        const int32_t id = DevId(in);
        const int32_t v = Int(in);
        const int32_t r = zavSetCommConfirmTimeOut(id, v);
        oneOf01(r, "zavSetCommConfirmTimeOut result");
        if (v < 5 || v > 250)
            expect(r == 0, "zavSetCommConfirmTimeOut took an out-of-range value");
        break;
    }
    case 16: {
        const int32_t r = zavGetCommConfirmTimeOut(DevId(in));
        // 0 is accepted here although the setter refuses values below 5.
        if (strict)
            expect(r == ZAV_NO_TIMEOUT || r == 0 || (r >= 5 && r <= 250),
                   "zavGetCommConfirmTimeOut");
        break;
    }
    case 17: {
        const int32_t id = DevId(in);
        // A first byte under 200 takes a second one for kinds 0..4, where 4 is the first refused.
        // Otherwise a 32-bit word is cut to 16 bits, so 0x00010002 becomes kind 2.
        const uint16_t kind = static_cast<uint16_t>(in.U8() < 200 ? in.U8() % 5 : in.U32());
        Block f(260);
        const int32_t r = zavGetChgFileName(id, kind, f.Get());
        oneOf01(r, "zavGetChgFileName result");
        if (r == 1)
            expect(f.Terminated(), "zavGetChgFileName text");
        if (kind >= 4)
            expect(r == 0, "zavGetChgFileName with kind 4 or more");
        break;
    }
    case 18: {
        // The small profile of fuzz_api.cpp gives QTRB a file name longer than these 40 bytes; a
        // result of 1 must still leave a terminator inside them.
        Block f(40);
        const int32_t r = zavGetBackgroundFileName(DevId(in), f.Get());
        oneOf01(r, "zavGetBackgroundFileName result");
        if (r == 1)
            expect(f.Terminated(), "zavGetBackgroundFileName text");
        break;
    }
    case 19: {
        const int32_t id = DevId(in);
        Text type(in, 16);
        oneOf01(zavSetDefaultController(id, type.Get()), "zavSetDefaultController result");
        break;
    }
    case 20: {
        Block c(40);
        const int32_t r = zavGetDefaultController(DevId(in), c.Get());
        oneOf01(r, "zavGetDefaultController result");
        if (r == 1)
            expect(c.Terminated(), "zavGetDefaultController text");
        break;
    }
    case 21: {
        Block b(sizeof(PcDirectData));
        auto *data = reinterpret_cast<PcDirectData *>(b.Get());
        const int32_t r = zavGetCardNumByPCData(DevId(in), data);
        oneOf01(r, "zavGetCardNumByPCData result");
        // The mark must survive in Reserved whatever the result is.
        for (uint8_t reserved : data->Reserved)
            expect(reserved == 0xCC, "zavGetCardNumByPCData wrote Reserved");
        // Not limited to `strict`: a result of 1 promises these ranges even for a region of
        // foreign contents.
        if (r == 1)
            expect(std::memchr(data->Preference, '\0', sizeof data->Preference) != nullptr &&
                       data->TimeOut >= 1 && data->TimeOut <= 300 &&
                       (data->SubCheck == 0 || data->SubCheck == 1),
                   "zavGetCardNumByPCData values");
        break;
    }
    case 22: {
        const int32_t addr = Address(in);
        Block b(sizeof(AddDeviceInfo));
        // The whole record starts as raw input, so texts inside it may lack a terminator.
        in.Take(b.Get(), sizeof(AddDeviceInfo));
        static const int32_t kinds[] = {ZAV_ADDKIND_TCP, ZAV_ADDKIND_LINK, ZAV_ADDKIND_LINK_DT};
        const uint8_t k = in.U8();
        // Below 240 a valid kind replaces the first bytes, so most calls get past the test of the
        // kind; this relies on Kind being the first member. 240..254 keep the raw kind, and 255
        // passes null instead of the record.
        if (k < 240) {
            const int32_t kind = kinds[k % 3];
            std::memcpy(b.Get(), &kind, sizeof kind);
        }
        const bool null = k == 255;
        const int32_t r = zavAddDeviceTbl(
            addr, null ? nullptr : reinterpret_cast<const AddDeviceInfo *>(b.Get()));
        oneOf01(r, "zavAddDeviceTbl result");
        const int32_t after = DevCount();
        // A result of 1 may leave the count as it was, but a refused call must not raise it.
        expect(after == countBefore || (r == 1 && after == countBefore + 1),
               "zavAddDeviceTbl changed DevCount by more than its registration");
        if ((static_cast<uint32_t>(addr) & MACHINE_ADDR_MASK) == 0 || null)
            expect(r == 0, "zavAddDeviceTbl took machine number 0 or no record");
        break;
    }
    case 23: {
        Block ip(4);
        int32_t port = -7;
        const int32_t r = zavGetTCPIPByAddr(Address(in), ip.Bytes(), &port);
        oneOf01(r, "zavGetTCPIPByAddr result");
        break;
    }
    case 24: {
        const int32_t addr = Address(in);
        Block ip(4);
        in.Take(ip.Get(), 4);
        oneOf01(zavSetTCPIPByAddr(addr, Maybe(in, 32) ? nullptr : ip.Bytes(), Int(in)),
                "zavSetTCPIPByAddr result");
        break;
    }
    case 25: {
        Block ip(4);
        int32_t port = -7;
        oneOf01(zavGetConfigTCPIPData(Int(in), ip.Bytes(), &port), "zavGetConfigTCPIPData result");
        break;
    }
    case 26:
        oneOf01(zavIsAddDeviceByAddr(Address(in)), "zavIsAddDeviceByAddr result");
        break;
    case 27:
        oneOf01(zavIsChangeDeviceByAddr(Address(in)), "zavIsChangeDeviceByAddr result");
        break;
    case 28: {
        Text t(in, 16);
        const int32_t r = zavCheckDeviceNameKavrel(t.Get());
        expect(r == 0 || r == -1, "zavCheckDeviceNameKavrel result");
        break;
    }
    case 29: {
        Text t(in, 16);
        const int32_t r = zavCheckConnectTypeKavrel(t.Get());
        expect(r == 0 || r == -1, "zavCheckConnectTypeKavrel result");
        break;
    }
    case 30: {
        Text t(in, 16);
        const int32_t r = zavCheckDeviceKavrel(t.Get());
        expect(r == 0 || r == -1, "zavCheckDeviceKavrel result");
        break;
    }
    case 31: {
        Text t(in, 16);
        const int32_t r = zavGetHostsIndexKavrel(t.Get());
        // An index in 1..255 is required for any text, null and empty included.
        expect(r >= 1 && r <= 255, "zavGetHostsIndexKavrel result");
        break;
    }
    case 32: {
        Text t(in, 24);
        int32_t index = -7;
        // The 7s and the -7 are marks: after a refusal the index and bytes 1 and 4 must still hold
        // them.
        uint8_t b1 = 7, b2 = 7, b3 = 7, b4 = 7;
        Block addr(16);
        const int32_t r = zavGetHostsKavrel(t.Get(), &index, &b1, &b2, &b3, addr.Get(), &b4);
        expect(r == 0 || r == -1, "zavGetHostsKavrel result");
        if (r == 0)
            expect(index >= 1 && index <= 255 && addr.Terminated() && b4 <= 2,
                   "zavGetHostsKavrel values");
        else
            expect(index == -7 && b1 == 7 && b4 == 7, "zavGetHostsKavrel wrote on refusal");
        break;
    }
    case 33: {
        Block name(5), addr(14);
        uint8_t b1 = 7, b2 = 7, b3 = 7, b4 = 7;
        const bool noB4 = Maybe(in, 2);
        zavGetDefaultDataKavrel(name.Get(), &b1, &b2, &b3, addr.Get(), noB4 ? nullptr : &b4);
        expect(std::strcmp(name.Get(), "MREA") == 0 &&
                   std::strcmp(addr.Get(), "192.168.100.1") == 0 && b1 == 0 && b2 == 255 &&
                   b3 == 2 && b4 == (noB4 ? 7 : 0),
               "zavGetDefaultDataKavrel values");
        break;
    }
    case 34: {
        Block name(8), ip(16);
        uint8_t b1 = 7, b2 = 7, b3 = 7, b4 = 7;
        const bool noB4 = Maybe(in, 2);
        const int32_t r = zavGetKavrelDataByAddr(Address(in), name.Get(), &b1, &b2, &b3, ip.Get(),
                                                 noB4 ? nullptr : &b4);
        oneOf01(r, "zavGetKavrelDataByAddr result");
        if (r == 1)
            expect(ip.Terminated(), "zavGetKavrelDataByAddr address text");
        if (noB4)
            expect(b4 == 7, "zavGetKavrelDataByAddr wrote a null byte 4");
        break;
    }
    case 35: {
        const int32_t addr = Address(in);
        Text name(in, 16);
        // Variables in one declaration are initialised from left to right, so the bytes are read
        // in a fixed order.
        const uint8_t b1 = in.U8(), b2 = in.U8(), b3 = in.U8(), b4 = in.U8();
        Text ip(in, 24);
        oneOf01(zavSetKavrelDataByAddr(addr, name.Get(), b1, b2, b3, ip.Get(), b4),
                "zavSetKavrelDataByAddr result");
        break;
    }
    case 36:
        oneOf01(zavIsYearFormat1900(), "zavIsYearFormat1900");
        break;
    case 37:
        oneOf01(zavIsEnabelPeekWM(), "zavIsEnabelPeekWM");
        break;
    case 38:
        // Every mode value must be accepted; only the state of the configuration decides the
        // result.
        expect(zavSetRemoteMode(Int(in)) == (CfgReady() ? 1 : 0), "zavSetRemoteMode result");
        break;
    case 39:
        oneOf01(zavIsEnableRemoteMode(), "zavIsEnableRemoteMode");
        break;
    case 40: {
        const int32_t t = Int(in);
        const int32_t r = zavSetConnectingTimeOut(t);
        // An exact rule in both directions: any value in 0..10000 must be accepted when the
        // configuration is ready.
        expect(r == ((t < 0 || t > 10000 || !CfgReady()) ? 0 : 1), "zavSetConnectingTimeOut");
        break;
    }
    case 41: {
        const int32_t r = zavGetConnectingTimeOut();
        // The getter's range differs from the setter's: multiples of 10, from 10 up to ten times
        // the setter's 10000. It must not report 0, although 0 can be set.
        if (strict)
            expect(r >= 10 && r <= 100000 && r % 10 == 0, "zavGetConnectingTimeOut");
        break;
    }
    case 42:
        expect(zavSetPCDirectMode(Int(in)) == (CfgReady() ? 1 : 0), "zavSetPCDirectMode");
        break;
    case 43:
        oneOf01(zavGetPCDirectMode(), "zavGetPCDirectMode");
        break;
    case 44: {
        const int32_t t = Int(in);
        const int32_t r = zavSetApiLogTypeInfo(t);
        // Depends on CfgHasView(), not on CfgReady() as the other setters with exact results do.
        expect(r == ((t < -1 || t > 1 || !CfgHasView()) ? 0 : 1), "zavSetApiLogTypeInfo");
        break;
    }
    case 45: {
        const int32_t r = zavGetApiLogTypeInfo();
        if (strict)
            expect(r >= -1 && r <= 1, "zavGetApiLogTypeInfo");
        break;
    }
    case 46: {
        Text dir(in, 300);
        oneOf01(zavSetApiLogDirInfo(dir.Get()), "zavSetApiLogDirInfo result");
        break;
    }
    case 47: {
        Block dir(261);
        // Must succeed with a terminated text in every state, so neither `strict` nor readiness is
        // asked.
        expect(zavGetApiLogDirInfo(dir.Get()) == 1 && dir.Terminated(), "zavGetApiLogDirInfo");
        break;
    }
    case 48:
        oneOf01(CfgFileExist(), "CfgFileExist");
        break;
    }
    // Runs after every case: no call may remove a machine.
    expect(DevCount() >= countBefore, "DevCount went down");
}

} // namespace fuzzcalls
