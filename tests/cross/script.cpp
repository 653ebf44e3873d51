// The seeded script of calls and its transcript.
//
// A script is the state of the loaded configuration as the getters report it, one
// call of each of the 49 functions in an order of chance, a run of calls of chance
// with arguments drawn around what the profile holds (its machine numbers and names,
// link names, the log directories of the case) and around the edges of every range,
// and the state once more.  Each call is one line: the function, its arguments and
// everything it gave back, output buffers included (their text and a hash of every
// byte, which shows writes beyond the text).  Paths the library gives back are marked
// {path:...}, the message text {msg:...}: the comparison knows their platform forms.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "cross.h"

namespace
{

// Neither a terminator nor printable, so a buffer left alone can't pass for an empty or a plain
// text; as a byte of an address it reads 204.
constexpr uint8_t FILL = 0xCC; // what output buffers hold before a call

// Many values stand in pairs on the two sides of a step, such as 255 and 256, 300 and 301 or 65535
// and 65536. 0x10001 is 65537, which becomes 1 when cut to 16 bits, so a callee that narrows its
// argument gives a different answer from one that checks the whole value.
const int32_t EDGES[] = {0,     1,     -1,     2,         4,         5,       20,     250,
                         251,   255,   256,    300,       301,       5000,    5001,   10000,
                         10001, 65535, 65536,  INT32_MAX, INT32_MIN, 0x10001, 4096,   4351,
                         48,    303,   0x7FFF, -2,        19,        21,      100000, -100};

// Eight upper-case digits with leading zeros, so hashes and addresses have one width in the
// transcript: 255 gives 000000FF.
std::string Hex32(uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08" PRIX32, v);
    return buf;
}

// 32-bit FNV-1a: each byte is mixed in by exclusive or before the multiplication, and the product
// wraps modulo 2^32, as unsigned arithmetic defines. With n of 0 the starting value comes back
// unchanged.
uint32_t Fnv(const void *p, size_t n)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i) {
        h ^= static_cast<const uint8_t *>(p)[i];
        h *= 16777619u;
    }
    return h;
}

// An output buffer, filled with FILL; room beyond its stated size shows a write past it.
class Buf
{
  public:
    // The 16 extra bytes belong to the allocation, so a short overrun lands in memory the object
    // owns and can be reported afterwards. The callee is told nothing about them; size_ stays the
    // size the text is judged by.
    explicit Buf(size_t size) : size_(size), bytes_(size + 16, static_cast<char>(FILL)) {}
    char *Get() { return bytes_.data(); }
    uint8_t *Bytes() { return reinterpret_cast<uint8_t *>(bytes_.data()); }
    // The text up to its terminator, within the stated size.
    std::string Text() const
    {
        // The search stops at size_, not at the end of the allocation: a terminator lying in the
        // extra room counts as missing, and the whole stated size is then shown, fill bytes
        // included.
        const void *nul = std::memchr(bytes_.data(), '\0', size_);
        if (nul == nullptr)
            return "\"" + Escape(bytes_.data(), size_) + "\"(unterminated)";
        const size_t len = static_cast<size_t>(static_cast<const char *>(nul) - bytes_.data());
        return "\"" + Escape(bytes_.data(), len) + "\"";
    }
    // For directories, whose text differs with the place of the run. It carries no hash, since
    // that would differ along with the path; Beyond() takes over the part of the hash that tells
    // of an overrun.
    std::string Path() const
    {
        const void *nul = std::memchr(bytes_.data(), '\0', size_);
        const size_t len =
            nul == nullptr ? size_
                           : static_cast<size_t>(static_cast<const char *>(nul) - bytes_.data());
        std::string s = "{path:" + Escape(bytes_.data(), len) + "}";
        if (nul == nullptr)
            s += "(unterminated)";
        return s + Beyond();
    }
    // Hash of every byte, the room beyond the stated size included.
    std::string Hash() const { return "#" + Hex32(Fnv(bytes_.data(), bytes_.size())); }
    // Whether anything was written beyond the stated size.
    std::string Beyond() const
    {
        // Looks only at the 16 bytes after size_. For a Buf of 40 these are bytes 40 to 55; one
        // byte other than FILL among them is enough.
        const bool written =
            std::any_of(bytes_.begin() + static_cast<std::ptrdiff_t>(size_), bytes_.end(),
                        [](char ch) { return static_cast<uint8_t>(ch) != FILL; });
        return written ? "(written beyond its size)" : "";
    }
    bool Untouched() const
    {
        return std::all_of(bytes_.begin(), bytes_.end(),
                           [](char ch) { return static_cast<uint8_t>(ch) == FILL; });
    }
    // The text and the hash, or the fact that nothing was written.
    std::string Both() const { return Untouched() ? "(untouched)" : Text() + Hash(); }

  private:
    size_t size_;
    std::vector<char> bytes_;
};

// A null pointer gives the bare word null, while the text "null" comes out in quotes, so the two
// differ in the transcript. The text must be terminated, as strlen measures it.
std::string Quote(const char *s)
{
    if (s == nullptr)
        return "null";
    return "\"" + Escape(s, std::strlen(s)) + "\"";
}

std::string Num(int64_t v)
{
    return std::to_string(v);
}

// The cast keeps the bit pattern, so addresses with the top bit set print as plain hex: -1 becomes
// 0xFFFFFFFF.
std::string Addr(int32_t a)
{
    return "0x" + Hex32(static_cast<uint32_t>(a));
}

// Draws arguments, calls the functions through the Api table and appends one line per recorded
// call to the caller's string. The draws come from one generator seeded by the case, so the number
// and order of draws shape everything after them: an extra draw anywhere changes all later calls
// of the script. devCount_ ties the calls together, as the device table getter sets it and DevId()
// draws around it.
class Script
{
  public:
    Script(const Api &api, const Case &c, const std::string &work, const std::string &install,
           std::string &out)
        : f_(api), c_(c), work_(work), install_(install), out_(out), rng_(c.Seed ^ 0x5EED5C21u)
    {
    }

    // The state has to come first: it reads the device table and so sets devCount_. Before that
    // the count is 0, and DevId() would hardly ever name a real device.
    void Run()
    {
        State("loaded");
        if (!c_.LibraryDirKnown) {
            // The library may not know its directory, and its log directory must not
            // be left empty: that would name none.
            const std::string dir = Places(CROSS_WORK "/logs", work_, install_);
            Line("zavSetApiLogDirInfo({path:" + Escape(dir.data(), dir.size()) +
                 "}) = " + Num(f_.zavSetApiLogDirInfo(dir.c_str())));
        }
        // One call of each function, in an order of chance, then calls of chance.
        int order[CROSS_FUNCTION_COUNT];
        // Start from the numbers in ascending order, then shuffle them; each function number stays
        // in the array exactly once, which is what guarantees that every function is called.
        for (int i = 0; i < CROSS_FUNCTION_COUNT; ++i)
            order[i] = i;
        for (int i = CROSS_FUNCTION_COUNT - 1; i > 0; --i) {
            // The bound is i + 1 so that an element may also stay where it is. Leaving out that
            // choice would make some orders impossible.
            const int j = static_cast<int>(rng_.Below(static_cast<uint32_t>(i + 1)));
            std::swap(order[i], order[j]);
        }
        for (const int fn : order)
            Call(fn);
        // Below(80) gives 0 to 79, so 120 to 199 further calls follow, and here functions may
        // repeat or not appear at all.
        const int calls = 120 + static_cast<int>(rng_.Below(80));
        for (int i = 0; i < calls; ++i)
            Call(static_cast<int>(rng_.Below(CROSS_FUNCTION_COUNT)));
        // Taken before the log calls that follow, so it shows the directory and log type as the
        // calls of chance left them.
        State("after the script");
        // The API log, once more in a known place: beside the library where its name
        // allows, started and stopped; the transcript then tells what the file holds.
        const bool ascii = c_.Script == DirScript::Ascii || c_.Script == DirScript::Punct;
        // Only for the Ascii and Punct scripts is the directory of the library used; the others
        // log below the work directory.
        const std::string dir = Places(ascii ? CROSS_INSTALL : CROSS_WORK "/logs", work_, install_);
        Line("zavSetApiLogDirInfo({path:" + Escape(dir.data(), dir.size()) +
             "}) = " + Num(f_.zavSetApiLogDirInfo(dir.c_str())));
        LogDirOut();
        // The order matters: the directory is set and read back above, then the log is switched on
        // and at last off again, so the script ends with type 0 requested.
        Line("zavSetApiLogTypeInfo(1) = " + Num(f_.zavSetApiLogTypeInfo(1)));
        Line("zavSetApiLogTypeInfo(0) = " + Num(f_.zavSetApiLogTypeInfo(0)));
    }

  private:
    // Each entry ends in a newline. Texts from outside pass through Escape() first, which turns a
    // newline into \x0A, so they can't split an entry in two.
    void Line(const std::string &text)
    {
        out_ += text;
        out_ += '\n';
    }

    // --- arguments ---

    int32_t Int()
    {
        if (rng_.OneIn(3))
            return rng_.Range(-3, 40);
        if (rng_.OneIn(5))
            return static_cast<int32_t>(rng_.U32());
        return rng_.Pick(EDGES);
    }

    // Mostly an index near the table: with 3 devices, where 0, 1 and 2 are valid, the range runs
    // from -1 to 4 and so takes in misses on both sides. One draw in twelve goes far outside, half
    // of these to the lowest int32_t.
    int32_t DevId()
    {
        if (rng_.OneIn(12))
            return rng_.OneIn(2) ? INT32_MIN : static_cast<int32_t>(rng_.U32());
        return rng_.Range(-1, devCount_ + 1);
    }

    int MachineNumber()
    {
        // The empty check stands first, so a case without machine numbers never indexes an empty
        // vector and goes straight to the plain range below. That range reaches 256, one more than
        // fits the single byte an address has for the number.
        if (!c_.Numbers.empty() && !rng_.OneIn(4))
            return c_.Numbers[rng_.Below(static_cast<uint32_t>(c_.Numbers.size()))];
        return rng_.Range(0, 256);
    }

    int32_t Address()
    {
        // Of ten draws, seven build an address from a machine number, two take any top byte with
        // zeros below, and one is 32 bits of chance.
        const uint32_t k = rng_.Below(10);
        if (k < 7) {
            // The lower 24 bits are mostly zero. Otherwise they are 0 to 3 or all ones, to show
            // whether a lookup compares the whole address or just its top byte.
            uint32_t low = 0;
            if (rng_.OneIn(3))
                low = rng_.OneIn(2) ? rng_.Below(4) : 0xFFFFFFu;
            // The number goes to the top byte: 1 gives 0x01000000, or 0x01FFFFFF with the low bits
            // set. The mask turns 256 into 0, and the shift is done unsigned because a number from
            // 128 up would reach the sign bit.
            return static_cast<int32_t>(static_cast<uint32_t>(MachineNumber() & 0xFF) << 24 | low);
        }
        if (k < 9)
            return static_cast<int32_t>(rng_.Below(256) << 24);
        return static_cast<int32_t>(rng_.U32());
    }

    // Seven of the twelve choices give the plain form, M and two upper-case hex digits: 26 becomes
    // M1A. The others vary letter case, a colon with or without a digit after it, the count of
    // digits, or take a fixed odd text.
    std::string Name()
    {
        char buf[32];
        const int m = MachineNumber();
        switch (rng_.Below(12)) {
        case 0:
            std::snprintf(buf, sizeof buf, "m%02x", m & 0xFF);
            return buf;
        case 1:
            std::snprintf(buf, sizeof buf, "M%02X:%d", m & 0xFF, rng_.Range(0, 9));
            return buf;
        case 2:
            // Three digits and no mask, so the same number is spelt longer than in the plain form:
            // 26 becomes M01A, and 256 keeps its value as M100.
            std::snprintf(buf, sizeof buf, "M%03X", m);
            return buf;
        case 3: {
            // Near misses: empty, cut short, too long, a digit outside hex, a leading or trailing
            // extra character, lower case.
            static const char *const odd[] = {
                "",    "M",  "M:",   "M00:",  "M123:",        "MFF",   "M0A:", "M01:x",
                "XYZ", "M1", "M01 ", "M0100", "MMMMMMMMMMMM", "m0a:1", ":M01", "M0G:"};
            return rng_.Pick(odd);
        }
        case 4:
            std::snprintf(buf, sizeof buf, "M%02X:", m & 0xFF);
            return buf;
        default:
            std::snprintf(buf, sizeof buf, "M%02X", m & 0xFF);
            return buf;
        }
    }

    // A third of the draws use a link name of the case when it has some. The fixed texts probe how
    // a trailing number is read: absent, leading zeros, 255 and 256, a sign, a space, a letter
    // after it, or more digits than 32 bits hold.
    std::string LinkText()
    {
        static const char *const texts[] = {"MREA1",
                                            "MRUA12",
                                            "MRDT",
                                            "XXUA",
                                            "MR",
                                            "MRE",
                                            "mrea1",
                                            "MREA01",
                                            "MREA0",
                                            "MREA256",
                                            "MREA-1",
                                            "",
                                            "MREA1x",
                                            "MRUD255",
                                            "MREF",
                                            "MRXY3",
                                            "MREA 7",
                                            "MRUB0012",
                                            "MREB1234567890123456",
                                            "ABCD",
                                            "MRUC+5",
                                            "MRED000"};
        if (!c_.Devices.empty() && rng_.OneIn(3))
            return rng_.Pick(c_.Devices);
        return rng_.Pick(texts);
    }

    std::string LogDir()
    {
        // Now and then a name of 300 characters, longer than the 261-byte buffer LogDirOut()
        // offers for reading the directory back. Places() then swaps the markers for the
        // directories of this run.
        const std::string dir =
            rng_.OneIn(8) ? CROSS_WORK "/" + std::string(300, 'x') : rng_.Pick(c_.LogDirs);
        return Places(dir, work_, install_);
    }

    // A printable text of chance, now and then without its terminator's room to spare.
    std::string Junk(size_t maxLen)
    {
        std::string s;
        // The bound of maxLen + 1 lets the length be anything from 0 to maxLen. At maxLen the text
        // fills a field of that size completely, leaving no room for a terminator.
        const size_t len = rng_.Below(static_cast<uint32_t>(maxLen + 1));
        for (size_t i = 0; i < len; ++i)
            s += static_cast<char>(rng_.Range(0x20, 0x7E));
        return s;
    }

    // --- calls ---

    void Call(int fn)
    {
        const Api &f = f_;
        switch (fn) {
        case 0: {
            int32_t m = MachineNumber();
            // Sets bits above the low 16 to show whether the callee ignores them: 5 can become
            // 65541, which is 5 again when cut to 16 bits. Below(4) may also give 0 and leave the
            // number as it was.
            if (rng_.OneIn(6))
                m |= static_cast<int32_t>(rng_.Below(4) << 16);
            Buf c(40), d(40);
            const int32_t r = f.zavGetConfigData(m, c.Get(), d.Get());
            Line("zavGetConfigData(" + Num(m) + ") = " + Num(r) + " " + c.Both() + " " + d.Both());
            break;
        }
        case 1: {
            // Room for 255 entries of five bytes each, 1275 in all.
            Buf list(5 * 255);
            const int32_t r = f.zavGetDevTbl(list.Get());
            std::string names;
            // The count comes from the callee, so it is held to the 255 entries the buffer has; a
            // negative one shows no names.
            for (int32_t i = 0; i >= 0 && i < r && i < 255; ++i) {
                const char *at = list.Get() + 5 * i;
                // An entry may fill its five bytes without a terminator, hence the bounded length;
                // strlen could run on into the next entry.
                names += " " + Escape(at, strnlen(at, 5));
            }
            Line("zavGetDevTbl() = " + Num(r) + names + " " + list.Hash() + list.Beyond());
            // Only a believable count is kept for DevId(). An error code leaves the former count
            // in force.
            if (r >= 0 && r <= 255)
                devCount_ = r;
            break;
        }
        case 2: {
            const std::string n = Name();
            Line("zavSearchDevIdByName(" + Quote(n.c_str()) +
                 ") = " + Num(f.zavSearchDevIdByName(n.c_str())));
            break;
        }
        case 3: {
            const int32_t a = Address();
            Line("zavSearchDevIdByAddr(" + Addr(a) + ") = " + Num(f.zavSearchDevIdByAddr(a)));
            break;
        }
        case 4:
            DeviceCode(DevId(), rng_.OneIn(12));
            break;
        case 5: {
            const int32_t a = Address();
            Buf c(40);
            const int32_t r = f.zavGetControllerByAddr(a, c.Get());
            Line("zavGetControllerByAddr(" + Addr(a) + ") = " + Num(r) + " " + c.Both());
            break;
        }
        case 6: {
            const std::string n = Name();
            Buf c(40);
            const int32_t r = f.zavGetControllerByName(n.c_str(), c.Get());
            Line("zavGetControllerByName(" + Quote(n.c_str()) + ") = " + Num(r) + " " + c.Both());
            break;
        }
        case 7: {
            // The function must not change the caller's text: it is passed in a copy.
            const std::string n = Name();
            std::vector<char> copy(n.begin(), n.end());
            copy.push_back('\0');
            const int32_t r = f.zavGetAddressByName(copy.data());
            Line("zavGetAddressByName(" + Quote(n.c_str()) + ") = " + Addr(r) +
                 (std::strcmp(copy.data(), n.c_str()) != 0 ? " (changed the text)" : ""));
            break;
        }
        case 8: {
            const int32_t id = DevId();
            Line("zavGetDefaultCacheEnable(" + Num(id) +
                 ") = " + Num(f.zavGetDefaultCacheEnable(id)));
            break;
        }
        case 9:
            // Setter() draws the device and the value itself; only the name and the function
            // pointer differ among the four setters.
            Setter("zavSetDefaultCacheCount", f.zavSetDefaultCacheCount);
            break;
        case 10: {
            const int32_t id = DevId();
            Line("zavGetDefaultCacheCount(" + Num(id) +
                 ") = " + Num(f.zavGetDefaultCacheCount(id)));
            break;
        }
        case 11:
            Setter("zavSetDefaultCacheCancelUnit", f.zavSetDefaultCacheCancelUnit);
            break;
        case 12: {
            const int32_t id = DevId();
            Line("zavGetDefaultCacheCancelUnit(" + Num(id) +
                 ") = " + Num(f.zavGetDefaultCacheCancelUnit(id)));
            break;
        }
        case 13:
            Setter("zavSetExclusiveTimeOut", f.zavSetExclusiveTimeOut);
            break;
        case 14: {
            const int32_t id = DevId();
            Line("zavGetExclusiveTimeOut(" + Num(id) + ") = " + Num(f.zavGetExclusiveTimeOut(id)));
            break;
        }
        case 15:
            Setter("zavSetCommConfirmTimeOut", f.zavSetCommConfirmTimeOut);
            break;
        case 16: {
            const int32_t id = DevId();
            Line("zavGetCommConfirmTimeOut(" + Num(id) +
                 ") = " + Num(f.zavGetCommConfirmTimeOut(id)));
            break;
        }
        case 17: {
            // Mostly 0 to 4, State() reading 0 to 3; one draw in eight is any 16-bit value, the
            // cast dropping the upper half.
            const uint16_t kind = static_cast<uint16_t>(rng_.OneIn(8) ? rng_.U32() : rng_.Below(5));
            ChgFile(DevId(), kind);
            break;
        }
        case 18:
            Background(DevId());
            break;
        case 19: {
            static const char *const types[] = {"QTRA", "QTRB",  "V2C",  "WQ", "V3WQ", "V4WQ",
                                                "qtra", "QTRAX", "NONE", "",   "WQ ",  "V2"};
            const int32_t id = DevId();
            // Null is passed at times, and Quote() records it as the bare word, apart from the
            // empty text in the list.
            const char *type = rng_.OneIn(20) ? nullptr : rng_.Pick(types);
            Line("zavSetDefaultController(" + Num(id) + ", " + Quote(type) +
                 ") = " + Num(f.zavSetDefaultController(id, type)));
            break;
        }
        case 20:
            Controller(DevId());
            break;
        case 21:
            PcData(DevId());
            break;
        case 22:
            Register();
            break;
        case 23:
            GetTcp(Address());
            break;
        case 24: {
            const int32_t a = Address();
            uint8_t ip[4];
            // Two bytes in three are small, so that 0 turns up often in each position of the
            // address.
            std::generate(std::begin(ip), std::end(ip), [this] {
                return static_cast<uint8_t>(rng_.OneIn(3) ? rng_.Below(256) : rng_.Range(0, 3));
            });
            const int32_t port = rng_.OneIn(3) ? Int() : rng_.Range(1, 9000);
            // Drawn after the address and port, which are used up from the generator either way;
            // null only changes what is passed and shown.
            const bool null = rng_.OneIn(16);
            const int32_t r = f.zavSetTCPIPByAddr(a, null ? nullptr : ip, port);
            char text[32];
            std::snprintf(text, sizeof text, "%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
            Line("zavSetTCPIPByAddr(" + Addr(a) + ", " + (null ? "null" : text) + ", " + Num(port) +
                 ") = " + Num(r));
            break;
        }
        case 25: {
            int32_t m = MachineNumber();
            if (rng_.OneIn(6))
                m |= 0x10000;
            Buf ip(4);
            int32_t port = -7;
            const int32_t r = f.zavGetConfigTCPIPData(m, ip.Bytes(), &port);
            Line("zavGetConfigTCPIPData(" + Num(m) + ") = " + Num(r) + " " + Ip(ip) + " " +
                 Num(port));
            break;
        }
        case 26: {
            const int32_t a = Address();
            Line("zavIsAddDeviceByAddr(" + Addr(a) + ") = " + Num(f.zavIsAddDeviceByAddr(a)));
            break;
        }
        case 27: {
            const int32_t a = Address();
            Line("zavIsChangeDeviceByAddr(" + Addr(a) + ") = " + Num(f.zavIsChangeDeviceByAddr(a)));
            break;
        }
        // These four take one text and return a number, so they share the drawing and the line;
        // only the call and the printed name depend on fn.
        case 28:
        case 29:
        case 30:
        case 31: {
            const std::string t = LinkText();
            const char *text = rng_.OneIn(20) ? nullptr : t.c_str();
            int32_t r = 0;
            const char *name = "";
            if (fn == 28) {
                name = "zavCheckDeviceNameKavrel";
                r = f.zavCheckDeviceNameKavrel(text);
            } else if (fn == 29) {
                name = "zavCheckConnectTypeKavrel";
                r = f.zavCheckConnectTypeKavrel(text);
            } else if (fn == 30) {
                name = "zavCheckDeviceKavrel";
                r = f.zavCheckDeviceKavrel(text);
            } else {
                name = "zavGetHostsIndexKavrel";
                r = f.zavGetHostsIndexKavrel(text);
            }
            Line(std::string(name) + "(" + Quote(text) + ") = " + Num(r));
            break;
        }
        case 32: {
            const std::string t = LinkText();
            int32_t index = -7;
            // The 7s serve as marks: a byte the callee doesn't write stays 7 in the transcript.
            // With a null pointer for the fourth byte, b4 must print as 7.
            uint8_t b1 = 7, b2 = 7, b3 = 7, b4 = 7;
            Buf addr(16);
            const bool nullOut = rng_.OneIn(16);
            const int32_t r = f.zavGetHostsKavrel(t.c_str(), &index, &b1, &b2, &b3, addr.Get(),
                                                  nullOut ? nullptr : &b4);
            Line("zavGetHostsKavrel(" + Quote(t.c_str()) + (nullOut ? ", byte4 null" : "") +
                 ") = " + Num(r) + " " + Num(index) + " " + Num(b1) + "," + Num(b2) + "," +
                 Num(b3) + " " + addr.Both() + " " + Num(b4));
            break;
        }
        case 33: {
            Buf name(5), addr(14);
            uint8_t b1 = 7, b2 = 7, b3 = 7, b4 = 7;
            // The optional outputs are left out independently of each other, so all four
            // combinations can occur.
            const bool noB4 = rng_.OneIn(2);
            const bool noName = rng_.OneIn(16);
            f.zavGetDefaultDataKavrel(noName ? nullptr : name.Get(), &b1, &b2, &b3, addr.Get(),
                                      noB4 ? nullptr : &b4);
            Line(std::string("zavGetDefaultDataKavrel(") + (noName ? "name null" : "") +
                 (noB4 ? " byte4 null" : "") + ") " + name.Both() + " " + Num(b1) + "," + Num(b2) +
                 "," + Num(b3) + " " + addr.Both() + " " + Num(b4));
            break;
        }
        case 34:
            LinkData(Address(), rng_.OneIn(2));
            break;
        case 35: {
            const int32_t a = Address();
            // A quarter of the names and of the addresses are printable junk, which may contain
            // quotes or backslashes; Quote() escapes those in the record.
            std::string name = rng_.OneIn(4) ? Junk(12) : LinkText();
            const bool nullName = rng_.OneIn(10);
            const std::string ip = rng_.OneIn(4) ? Junk(20) : IpText();
            const uint8_t b1 = static_cast<uint8_t>(rng_.Below(256));
            const uint8_t b2 = static_cast<uint8_t>(rng_.Below(256));
            const uint8_t b3 = static_cast<uint8_t>(rng_.Below(256));
            const uint8_t b4 =
                static_cast<uint8_t>(rng_.OneIn(3) ? rng_.Below(256) : rng_.Below(3));
            // The caller's texts must stay as they were: passed in copies.
            std::vector<char> ipCopy(ip.begin(), ip.end());
            ipCopy.push_back('\0');
            const int32_t r = f.zavSetKavrelDataByAddr(a, nullName ? nullptr : name.c_str(), b1, b2,
                                                       b3, ipCopy.data(), b4);
            Line("zavSetKavrelDataByAddr(" + Addr(a) + ", " +
                 (nullName ? std::string("null") : Quote(name.c_str())) + ", " + Num(b1) + "," +
                 Num(b2) + "," + Num(b3) + ", " + Quote(ip.c_str()) + ", " + Num(b4) +
                 ") = " + Num(r) +
                 (std::strcmp(ipCopy.data(), ip.c_str()) != 0 ? " (changed the address)" : ""));
            break;
        }
        case 36:
            Line("zavIsYearFormat1900() = " + Num(f.zavIsYearFormat1900()));
            break;
        case 37:
            Line("zavIsEnabelPeekWM() = " + Num(f.zavIsEnabelPeekWM()));
            break;
        case 38: {
            // Half the draws are a proper 0 or 1, so that the mode really changes now and then;
            // the rest test other numbers.
            const int32_t v = rng_.OneIn(2) ? rng_.Range(0, 1) : Int();
            Line("zavSetRemoteMode(" + Num(v) + ") = " + Num(f.zavSetRemoteMode(v)));
            break;
        }
        case 39:
            Line("zavIsEnableRemoteMode() = " + Num(f.zavIsEnableRemoteMode()));
            break;
        case 40: {
            const int32_t v = Int();
            Line("zavSetConnectingTimeOut(" + Num(v) + ") = " + Num(f.zavSetConnectingTimeOut(v)));
            break;
        }
        case 41:
            Line("zavGetConnectingTimeOut() = " + Num(f.zavGetConnectingTimeOut()));
            break;
        case 42: {
            const int32_t v = rng_.OneIn(2) ? rng_.Range(0, 1) : Int();
            Line("zavSetPCDirectMode(" + Num(v) + ") = " + Num(f.zavSetPCDirectMode(v)));
            break;
        }
        case 43:
            Line("zavGetPCDirectMode() = " + Num(f.zavGetPCDirectMode()));
            break;
        case 44: {
            const int32_t v = rng_.OneIn(3) ? Int() : rng_.Range(-1, 1);
            Line("zavSetApiLogTypeInfo(" + Num(v) + ") = " + Num(f.zavSetApiLogTypeInfo(v)));
            break;
        }
        case 45:
            Line("zavGetApiLogTypeInfo() = " + Num(f.zavGetApiLogTypeInfo()));
            break;
        case 46: {
            const std::string dir = LogDir();
            const bool null = rng_.OneIn(16);
            const int32_t r = f.zavSetApiLogDirInfo(null ? nullptr : dir.c_str());
            Line("zavSetApiLogDirInfo(" +
                 (null ? std::string("null") : "{path:" + Escape(dir.data(), dir.size()) + "}") +
                 ") = " + Num(r));
            break;
        }
        case 47:
            LogDirOut();
            break;
        case 48: {
            // Collecting must begin before the call and end after it, so that the messages shown
            // on this line are those raised by this call alone.
            HostMessagesBegin();
            const int32_t r = f.CfgFileExist();
            std::string shown;
            for (const std::string &m : HostMessagesEnd())
                shown += " {msg:" + Escape(m.data(), m.size()) + "}";
            Line("CfgFileExist() = " + Num(r) + shown);
            break;
        }
        default:
            break;
        }
    }

    // Device and value are drawn in two statements, which fixes their order. As arguments of one
    // call they could be drawn in either order, depending on the compiler, and the same seed would
    // give other scripts.
    void Setter(const char *name, int32_t(ZAVCFG_CALL *fn)(int32_t, int32_t))
    {
        const int32_t id = DevId();
        const int32_t v = Int();
        Line(std::string(name) + "(" + Num(id) + ", " + Num(v) + ") = " + Num(fn(id, v)));
    }

    void DeviceCode(int32_t id, bool null)
    {
        // Both outputs start at -7, so one the callee doesn't write is visible. With null set, the
        // first is never handed over and prints as -7.
        int32_t code = -7, no = -7;
        const int32_t r = f_.zavGetDeviceCode(id, null ? nullptr : &code, &no);
        Line("zavGetDeviceCode(" + Num(id) + (null ? ", null" : "") + ") = " + Num(r) + " " +
             Num(code) + " " + Num(no));
    }

    void ChgFile(int32_t id, uint16_t kind)
    {
        Buf file(260);
        const int32_t r = f_.zavGetChgFileName(id, kind, file.Get());
        Line("zavGetChgFileName(" + Num(id) + ", " + Num(kind) + ") = " + Num(r) + " " +
             file.Both());
    }

    void Background(int32_t id)
    {
        Buf file(40);
        const int32_t r = f_.zavGetBackgroundFileName(id, file.Get());
        Line("zavGetBackgroundFileName(" + Num(id) + ") = " + Num(r) + " " + file.Both());
    }

    void Controller(int32_t id)
    {
        Buf c(40);
        const int32_t r = f_.zavGetDefaultController(id, c.Get());
        Line("zavGetDefaultController(" + Num(id) + ") = " + Num(r) + " " + c.Both());
    }

    void PcData(int32_t id)
    {
        // The structure is laid over a Buf instead of being a local variable, so the hash covers
        // its padding and the room behind it as well, and fields the callee skips show the fill
        // bytes.
        Buf b(sizeof(PcDirectData));
        auto *data = reinterpret_cast<PcDirectData *>(b.Get());
        const int32_t r = f_.zavGetCardNumByPCData(id, data);
        // The text field is copied into a buffer of exactly its own size, so that Text() stops at
        // the end of the field and reports a missing terminator instead of reading into the next
        // member.
        Buf pref(sizeof data->Preference);
        std::memcpy(pref.Get(), data->Preference, sizeof data->Preference);
        Line("zavGetCardNumByPCData(" + Num(id) + ") = " + Num(r) + " " + pref.Text() + " " +
             Num(data->TimeOut) + " " + Num(data->SubCheck) + " " + b.Hash());
    }

    static std::string Ip(Buf &ip)
    {
        const uint8_t *p = ip.Bytes();
        char text[32];
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", p[0], p[1], p[2], p[3]);
        return text;
    }

    // Three quarters of the texts are four numbers from 0 to 255. The odd ones have too few or too
    // many parts, a part above 255, a sign, a letter, an empty part or a trailing space.
    std::string IpText()
    {
        static const char *const odd[] = {"10.1",     "300.1.2.3", "1.2.3.4.5", "-1.0.0.1", "",
                                          "1.2.3.4 ", "0.0.0.0",   "a.b.c.d",   "1..2.3"};
        if (rng_.OneIn(4))
            return rng_.Pick(odd);
        char buf[32];
        std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", rng_.Below(256), rng_.Below(256),
                      rng_.Below(256), rng_.Below(256));
        return buf;
    }

    void GetTcp(int32_t a)
    {
        Buf ip(4);
        int32_t port = -7;
        const int32_t r = f_.zavGetTCPIPByAddr(a, ip.Bytes(), &port);
        Line("zavGetTCPIPByAddr(" + Addr(a) + ") = " + Num(r) + " " + Ip(ip) + " " + Num(port));
    }

    void LinkData(int32_t a, bool noB4)
    {
        Buf name(8), ip(16);
        uint8_t b1 = 7, b2 = 7, b3 = 7, b4 = 7;
        const int32_t r =
            f_.zavGetKavrelDataByAddr(a, name.Get(), &b1, &b2, &b3, ip.Get(), noB4 ? nullptr : &b4);
        Line("zavGetKavrelDataByAddr(" + Addr(a) + (noB4 ? ", byte4 null" : "") + ") = " + Num(r) +
             " " + name.Both() + " " + Num(b1) + "," + Num(b2) + "," + Num(b3) + " " + ip.Both() +
             " " + Num(b4));
    }

    // Fills the structure for one new or changed device, passes it on and reads the table anew.
    // The part of the union that is filled need not match the kind, so the callee also meets
    // contents meant for the other form.
    void Register()
    {
        const int32_t a = Address();
        AddDeviceInfo info;
        // Clears padding and the unused part of the union too. Without it, a callee reading the
        // other part would see leftover stack bytes, and two runs of one seed could differ. The
        // zeros also terminate every text shorter than its field.
        std::memset(&info, 0, sizeof info);
        static const int32_t kinds[] = {ZAV_ADDKIND_TCP, ZAV_ADDKIND_LINK, ZAV_ADDKIND_LINK_DT};
        info.Kind = rng_.OneIn(10) ? Int() : rng_.Pick(kinds);
        std::string what;
        // A TCP kind always gets the TCP part; any other kind gets it half the time and the link
        // part otherwise.
        if (info.Kind == ZAV_ADDKIND_TCP || rng_.OneIn(2)) {
            const std::string ip = rng_.OneIn(8) ? std::string(16, '1') : IpText();
            std::memcpy(info.u.Tcp.IpText, ip.data(), ip.size() < 16 ? ip.size() : 16);
            info.u.Tcp.Port = rng_.OneIn(4) ? Int() : rng_.Range(1, 9000);
            // The length is bounded by the field because its text may be unterminated. The
            // temporary string lives until the end of the whole expression, long enough for
            // Quote() to read it.
            what = "tcp " +
                   Quote(std::string(info.u.Tcp.IpText, strnlen(info.u.Tcp.IpText, 16)).c_str()) +
                   ":" + Num(info.u.Tcp.Port);
        } else {
            const std::string name = rng_.OneIn(6) ? Junk(8) : LinkText();
            // At most 8 bytes are copied; a longer name such as MREB1234567890123456 is cut to
            // MREB1234 without a terminator.
            std::memcpy(info.u.Link.LinkName, name.data(), name.size() < 8 ? name.size() : 8);
            info.u.Link.LinkByte1 = static_cast<uint8_t>(rng_.Below(256));
            info.u.Link.LinkByte2 = static_cast<uint8_t>(rng_.Below(256));
            info.u.Link.LinkByte3 = static_cast<uint8_t>(rng_.Below(256));
            const std::string ip = IpText();
            std::memcpy(info.u.Link.IpText, ip.data(), ip.size() < 16 ? ip.size() : 16);
            what =
                "link " +
                Quote(std::string(info.u.Link.LinkName, strnlen(info.u.Link.LinkName, 8)).c_str()) +
                " " + Num(info.u.Link.LinkByte1) + "," + Num(info.u.Link.LinkByte2) + "," +
                Num(info.u.Link.LinkByte3) + " " +
                Quote(std::string(info.u.Link.IpText, strnlen(info.u.Link.IpText, 16)).c_str());
        }
        const bool null = rng_.OneIn(20);
        const int32_t r = f_.zavAddDeviceTbl(a, null ? nullptr : &info);
        Line("zavAddDeviceTbl(" + Addr(a) + ", kind " + Num(info.Kind) + " " +
             (null ? "null" : what) + ") = " + Num(r));
        // The call may have lengthened the table, and DevId() should reach the new entry at once.
        // This reading leaves no line in the transcript.
        Buf list(5 * 255);
        const int32_t n = f_.zavGetDevTbl(list.Get());
        if (n >= 0 && n <= 255)
            devCount_ = n;
    }

    void LogDirOut()
    {
        Buf dir(261);
        const int32_t r = f_.zavGetApiLogDirInfo(dir.Get());
        Line("zavGetApiLogDirInfo() = " + Num(r) + " " + dir.Path());
    }

  public:
    // Everything the getters report about the configuration.
    void State(const char *when)
    {
        Line(std::string("-- state ") + when);
        Call(1); // zavGetDevTbl, which also gives the number of machines
        Buf list(5 * 255);
        const int32_t n = f_.zavGetDevTbl(list.Get());
        // Runs one index past each end on purpose: with 2 devices it asks for -1, 0, 1 and 2, so
        // the answers to invalid indexes are recorded too. The cap of 255 holds the loop if the
        // count is out of range.
        for (int32_t id = -1; id <= n && id <= 255; ++id) {
            DeviceCode(id, false);
            Controller(id);
            Line("cache(" + Num(id) + ") = " + Num(f_.zavGetDefaultCacheEnable(id)) + " " +
                 Num(f_.zavGetDefaultCacheCount(id)) + " " +
                 Num(f_.zavGetDefaultCacheCancelUnit(id)) + " timeouts " +
                 Num(f_.zavGetExclusiveTimeOut(id)) + " " + Num(f_.zavGetCommConfirmTimeOut(id)));
            for (uint16_t kind = 0; kind < 4; ++kind)
                ChgFile(id, kind);
            Background(id);
            PcData(id);
            if (id >= 0 && id < n) {
                // One byte more than an entry, cleared first, so the name is terminated even when
                // all five bytes are in use.
                char name[6] = {};
                std::memcpy(name, list.Get() + 5 * id, 5);
                // The address is asked for with a colon after the name, so M01 goes in as M01:
                // here, while the searches by name below take it without.
                const std::string colon = std::string(name) + ":";
                // This address feeds the lookups by address that follow, so the record shows
                // whether name, index and address lead to the same device.
                const int32_t a = f_.zavGetAddressByName(colon.c_str());
                Line("name " + Quote(name) + " = " + Num(f_.zavSearchDevIdByName(name)) + " " +
                     Addr(a) + " by address " + Num(f_.zavSearchDevIdByAddr(a)) + " added " +
                     Num(f_.zavIsAddDeviceByAddr(a)) + " changed " +
                     Num(f_.zavIsChangeDeviceByAddr(a)));
                Buf c(40);
                const int32_t rc = f_.zavGetControllerByAddr(a, c.Get());
                // A buffer of its own, so that what the lookup by name writes can't be mistaken
                // for the result of the lookup by address.
                Buf c2(40);
                const int32_t rn = f_.zavGetControllerByName(name, c2.Get());
                Line("controller " + Num(rc) + " " + c.Both() + " " + Num(rn) + " " + c2.Both());
                GetTcp(a);
                LinkData(a, false);
            }
        }
        // Goes by the machine numbers of the case and not by the table, so a number the library
        // didn't take into its table is still asked for.
        for (const int m : c_.Numbers) {
            Buf c(40), d(40);
            const int32_t r = f_.zavGetConfigData(m, c.Get(), d.Get());
            Line("zavGetConfigData(" + Num(m) + ") = " + Num(r) + " " + c.Both() + " " + d.Both());
        }
        Line("system " + Num(f_.zavIsYearFormat1900()) + " " + Num(f_.zavIsEnabelPeekWM()) + " " +
             Num(f_.zavIsEnableRemoteMode()) + " " + Num(f_.zavGetConnectingTimeOut()) + " " +
             Num(f_.zavGetPCDirectMode()) + " " + Num(f_.zavGetApiLogTypeInfo()));
        LogDirOut();
    }

  private:
    // The table, the case and the transcript are held by reference and must outlive the object;
    // the two directories are copied.
    const Api &f_;
    const Case &c_;
    std::string work_;
    std::string install_;
    std::string &out_;
    Rng rng_;
    // The last believable count from zavGetDevTbl, used only to aim DevId(). It stays 0 until the
    // first reading.
    int32_t devCount_ = 0;
};

} // namespace

// Besides unprintable bytes, the backslash, the closing brace and the double quote are written as
// codes, because they start an escape or end a {path:...} or quoted text. So C:\a becomes C:\x5Ca,
// and the end of a marked text can always be found.
std::string Escape(const char *text, size_t len)
{
    std::string s;
    for (size_t i = 0; i < len; ++i) {
        // Unsigned, because a plain char may be negative: the byte 0xCC would then be widened with
        // its sign and print as more than two digits.
        const auto ch = static_cast<unsigned char>(text[i]);
        if (ch >= 0x20 && ch < 0x7F && ch != '\\' && ch != '}' && ch != '"') {
            s += static_cast<char>(ch);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", ch);
            s += buf;
        }
    }
    return s;
}

// Replaces every occurrence of the two markers, the work marker first and the install marker in a
// second pass over the result.
std::string Places(const std::string &text, const std::string &work, const std::string &install)
{
    std::string s = text;
    for (const auto &[marker, place] :
         {std::pair<std::string, std::string>{CROSS_WORK, work},
          std::pair<std::string, std::string>{CROSS_INSTALL, install}}) {
        // The search goes on behind the inserted text, so a directory whose own name contains the
        // marker isn't replaced again without end.
        for (size_t at = s.find(marker); at != std::string::npos;
             at = s.find(marker, at + place.size()))
            s.replace(at, marker.size(), place);
    }
    return s;
}

// Appends to out without clearing it, so the caller can put text of its own in front.
void RunScript(const Api &api, const Case &c, const std::string &work, const std::string &install,
               std::string &out)
{
    Script(api, c, work, install, out).Run();
}

// Makes a fresh Script just for its state report, without the script of calls. The count of
// devices starts at 0 here, which does no harm as State() reads the table itself.
void RunState(const Api &api, const Case &c, const std::string &work, const std::string &install,
              std::string &out)
{
    Script(api, c, work, install, out).State("in a second process");
}
