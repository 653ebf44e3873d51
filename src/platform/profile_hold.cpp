// Holds of the profile and the parsed form shared by every thread (profile.h,
// profile_cache.h).
//
// The current form is the ProfileShared that g_Current points to.  A reader protects
// the form it uses by naming it in a slot of its own (a hazard slot, one cache line,
// claimed for the time of a hold): it stores the pointer it loaded there and checks
// that g_Current still holds it.  A form that is replaced is retired, and freed once
// no slot names it.  So readers write only to their own slot and never wait for each
// other; a thread that finds the file changed parses it outside every lock and then
// swaps the pointer under the writers' lock, which nothing else is done under.  Two
// threads that find the file changed at the same time may both parse it; the later
// swap wins.
//
// The per-thread state is two words, the hold depth and the slot: thread-local storage
// on POSIX, two TLS slots on Windows (the runtime's emulated thread-locals would
// allocate a block per thread that nothing frees when the library is unloaded).
// Globals here are trivially destructible.
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <thread>
#include <utility>

#include "platform/profile.h"
#include "platform/profile_cache.h"
#include "platform/zw.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

struct ProfileShared {
    Profile Doc;
    ProfileBuffer Asked; // the profile name the reads asked for
    ProfileBuffer Path;  // the file read; empty when there was none
    bool Found = false;
    ProfileStamp Stamp = {};
    // When the file was last read and found as it was parsed, in the platform's ticks
    // (raised by readers that read a racily clean file again and found it unchanged).
    std::atomic<int64_t> ReadTime{0};
    ProfileShared *Next = nullptr; // in the list of retired forms
};
static_assert(alignof(ProfileShared) <= alignof(std::max_align_t), "malloc's alignment serves");

namespace
{

// A reader's slot: the form it uses, and whether a reader has the slot.
struct alignas(64) HazardSlot {
    std::atomic<ProfileShared *> Uses;
    std::atomic<bool> Taken;
};
constexpr size_t SLOTS = 64; // readers at once before one waits for a slot
// With the library's initialized data: in its zero-filled data the table would take
// that data past the page its initialized data ends in, and loading the library would
// then map zero-filled memory of its own for it.
ZW_ATTACH_STATE HazardSlot g_Slots[SLOTS] = {};

// --- the swap lock and the per-thread state ---

#ifdef _WIN32
// The TLS slots of the hold depth and the pin, allocated at first use.
std::atomic<DWORD> g_DepthSlot{TLS_OUT_OF_INDEXES};
std::atomic<DWORD> g_PinSlot{TLS_OUT_OF_INDEXES};

DWORD Slot(std::atomic<DWORD> &slot)
{
    DWORD s = slot.load(std::memory_order_acquire);
    if (s != TLS_OUT_OF_INDEXES)
        return s;
    const DWORD made = TlsAlloc();
    if (made == TLS_OUT_OF_INDEXES)
        return made;
    if (!slot.compare_exchange_strong(s, made, std::memory_order_acq_rel)) {
        TlsFree(made); // another thread was first
        return s;
    }
    return made;
}

// False when the process has no TLS slot left: holds then do nothing.
bool ThreadState()
{
    return Slot(g_DepthSlot) != TLS_OUT_OF_INDEXES && Slot(g_PinSlot) != TLS_OUT_OF_INDEXES;
}
uintptr_t Depth()
{
    return reinterpret_cast<uintptr_t>(TlsGetValue(g_DepthSlot.load(std::memory_order_relaxed)));
}
void SetDepth(uintptr_t d)
{
    TlsSetValue(g_DepthSlot.load(std::memory_order_relaxed), reinterpret_cast<void *>(d));
}
HazardSlot *Pin()
{
    return static_cast<HazardSlot *>(TlsGetValue(g_PinSlot.load(std::memory_order_relaxed)));
}
void SetPin(HazardSlot *p)
{
    TlsSetValue(g_PinSlot.load(std::memory_order_relaxed), p);
}
size_t SlotHint()
{
    return GetCurrentThreadId() >> 2; // thread ids are multiples of 4
}
void FreeThreadState()
{
    for (std::atomic<DWORD> *slot : {&g_DepthSlot, &g_PinSlot}) {
        const DWORD s = slot->exchange(TLS_OUT_OF_INDEXES);
        if (s != TLS_OUT_OF_INDEXES)
            TlsFree(s);
    }
}
#else
struct HoldState {
    uintptr_t Depth;
    HazardSlot *Pin;
    size_t Hint; // where the thread's search for a slot begins, 0 until its first
};
thread_local HoldState t_Hold = {0, nullptr, 0};
ZW_ATTACH_STATE std::atomic<size_t> g_Hints{0};

bool ThreadState()
{
    return true;
}
uintptr_t Depth()
{
    return t_Hold.Depth;
}
void SetDepth(uintptr_t d)
{
    t_Hold.Depth = d;
}
HazardSlot *Pin()
{
    return t_Hold.Pin;
}
void SetPin(HazardSlot *p)
{
    t_Hold.Pin = p;
}
size_t SlotHint()
{
    // Threads in turn, so that up to SLOTS of them start their search on lines of
    // their own.  (The address of a thread's variables tells them apart badly: a
    // library loaded at run time has them in blocks at the same place of each
    // thread's heap.)
    if (t_Hold.Hint == 0)
        t_Hold.Hint = g_Hints.fetch_add(1, std::memory_order_relaxed) + 1;
    return t_Hold.Hint;
}
void FreeThreadState() {}
#endif

// The writers' lock: a spin lock, as nothing is done under it but a swap and the
// freeing of retired forms; a thread that spins long gives the processor up (the
// holder may have been preempted).
ZW_ATTACH_STATE std::atomic<bool> g_SwapLock{false};

void LockSwap()
{
    for (unsigned spins = 0; g_SwapLock.exchange(true, std::memory_order_acquire); ++spins) {
        while (g_SwapLock.load(std::memory_order_relaxed)) {
            if (++spins > 64)
                std::this_thread::yield();
        }
    }
}

void UnlockSwap()
{
    g_SwapLock.store(false, std::memory_order_release);
}

// --- slots ---

// A free slot for the calling thread, from its own place in the table on.
HazardSlot *TakeSlot()
{
    for (size_t i = SlotHint();; ++i) {
        HazardSlot &slot = g_Slots[i % SLOTS];
        if (!slot.Taken.load(std::memory_order_relaxed) &&
            !slot.Taken.exchange(true, std::memory_order_acquire))
            return &slot;
        if (i % SLOTS == (SlotHint() + SLOTS - 1) % SLOTS)
            std::this_thread::yield(); // every slot taken: wait for one
    }
}

void GiveSlot(HazardSlot *slot)
{
    if (slot == nullptr)
        return;
    slot->Uses.store(nullptr, std::memory_order_release);
    slot->Taken.store(false, std::memory_order_release);
}

// --- the shared form ---

ZW_ATTACH_STATE std::atomic<ProfileShared *> g_Current{nullptr};
ZW_ATTACH_STATE ProfileShared *g_Retired = nullptr; // guarded by the writers' lock

// Whether the form was made for the profile name `file`.  The name it keeps is a C
// string's text, without NUL, so a comparison in turn stops at `file`'s terminator.
bool AskedFor(const ProfileShared &doc, const char *file)
{
    const size_t n = doc.Asked.size();
    const char *asked = doc.Asked.data();
    for (size_t i = 0; i < n; ++i) {
        if (asked[i] != file[i])
            return false;
    }
    return file[n] == '\0';
}

bool NamedInASlot(const ProfileShared *doc)
{
    for (const HazardSlot &slot : g_Slots) {
        if (slot.Uses.load(std::memory_order_seq_cst) == doc)
            return true;
    }
    return false;
}

// A form on the C library's heap (the library uses no operator new); null when there
// is no memory for it.
ProfileShared *NewShared()
{
    void *room = std::malloc(sizeof(ProfileShared));
    return room != nullptr ? new (room) ProfileShared : nullptr;
}

void FreeShared(ProfileShared *doc)
{
    doc->~ProfileShared();
    std::free(doc);
}

// Frees the retired forms no slot names; the writers' lock is held.
void FreeRetired()
{
    ProfileShared **at = &g_Retired;
    while (*at != nullptr) {
        ProfileShared *doc = *at;
        if (NamedInASlot(doc)) {
            at = &doc->Next;
        } else {
            *at = doc->Next;
            FreeShared(doc);
        }
    }
}

// The current form, named in `slot` so that it stays while the slot names it.
ProfileShared *UseCurrent(HazardSlot *slot)
{
    ProfileShared *doc = g_Current.load(std::memory_order_acquire);
    for (;;) {
        slot->Uses.store(doc, std::memory_order_seq_cst);
        ProfileShared *now = g_Current.load(std::memory_order_seq_cst);
        if (now == doc)
            return doc;
        doc = now;
    }
}

// Makes `doc` the current form and retires the one it replaces.
void Publish(ProfileShared *doc)
{
    LockSwap();
    ProfileShared *old = g_Current.exchange(doc, std::memory_order_seq_cst);
    if (old != nullptr) {
        old->Next = g_Retired;
        g_Retired = old;
    }
    FreeRetired();
    UnlockSwap();
}

enum class Validity { Stale, RacilyClean, Valid };

// Whether the times of the file `doc` was read from were older than its last read by
// more than the granularity: an unchanged stamp then means an unchanged file.
bool Settled(const ProfileShared &doc, const ProfileSource &source)
{
    const int64_t newest =
        doc.Stamp.WriteTime > doc.Stamp.ChangeTime ? doc.Stamp.WriteTime : doc.Stamp.ChangeTime;
    const int64_t read = doc.ReadTime.load(std::memory_order_relaxed);
    return newest < read - source.Granularity(doc.Stamp);
}

// Whether `doc` stands for what a read of `file` finds at `look` (found: whether there
// is a file).  A file whose times are not older than the last read of `doc` by more
// than the granularity may have changed since without changing its stamp.
Validity Check(const ProfileShared &doc, const char *file, bool found, const ProfileLook &look,
               const ProfileSource &source)
{
    if (doc.Found != found || !AskedFor(doc, file))
        return Validity::Stale;
    if (!found)
        return Validity::Valid;
    if (doc.Path != look.Path || !ProfileSameStamp(doc.Stamp, look.Stamp))
        return Validity::Stale;
    return Settled(doc, source) ? Validity::Valid : Validity::RacilyClean;
}

// The text of a file and when it was read.  The time is taken before the read:
// whatever is written after it gets a time no older than this one less the granularity.
// The text is failed (ProfileBuffer::Failed) when there was no memory for it.
struct FileText {
    int64_t ReadTime;
    ProfileBuffer Text;
};

FileText ReadText(ProfileLook &look, const ProfileSource &source)
{
    FileText t{source.Now(), ProfileBuffer()};
    if (!source.Read(look, t.Text) && !t.Text.Failed())
        t.Text.clear(); // a file that cannot be read is read as empty
    return t;
}

// A new form of what a read of `file` finds now; null when there is no memory for it
// (for the form, its names, the text or the tables).
ProfileShared *Build(const char *file, bool found, const ProfileLook &look, FileText text)
{
    if (text.Text.Failed())
        return nullptr;
    ProfileShared *doc = NewShared();
    if (doc == nullptr)
        return nullptr;
    bool made = doc->Asked.Assign(file);
    doc->Found = found;
    if (made && found) {
        doc->ReadTime.store(text.ReadTime, std::memory_order_relaxed);
        doc->Stamp = look.Stamp;
        made = doc->Path.Assign(look.Path) && ProfileParse(doc->Doc, std::move(text.Text));
    }
    if (!made) {
        FreeShared(doc);
        return nullptr;
    }
    return doc;
}

// A racily clean `doc` whose file, read again, holds the text it was parsed from is
// valid as of this read.
bool Confirm(ProfileShared &doc, const ProfileLook &look, const FileText &text)
{
    if (text.Text.Failed() || !ProfileSameStamp(doc.Stamp, look.Stamp) || text.Text != doc.Doc.Text)
        return false;
    int64_t seen = doc.ReadTime.load(std::memory_order_relaxed);
    while (seen < text.ReadTime &&
           !doc.ReadTime.compare_exchange_weak(seen, text.ReadTime, std::memory_order_relaxed)) {
    }
    return true;
}

// The form for `file`, brought up to date and named in `slot`.
ProfileShared *Acquire(const char *file, const ProfileSource &source, HazardSlot *slot)
{
    ProfileLook look;
    look.Path[0] = '\0';
    look.Stamp = {};
    look.Handle = -1;
    look.KnownPath = nullptr;
    look.KnownStamp = nullptr;
    ProfileShared *doc = UseCurrent(slot);
    if (doc != nullptr && doc->Found && AskedFor(*doc, file) && Settled(*doc, source)) {
        look.KnownPath = &doc->Path;
        look.KnownStamp = &doc->Stamp;
    }
    const bool found = source.Look(file, look);
    const Validity v = doc != nullptr ? Check(*doc, file, found, look, source) : Validity::Stale;
    if (v != Validity::Valid) {
        // Out of memory the reads find no file (an empty profile), and nothing is kept:
        // the next read tries again.
        FileText text = found ? ReadText(look, source) : FileText{0, ProfileBuffer()};
        const bool confirmed = v == Validity::RacilyClean && Confirm(*doc, look, text);
        if (!confirmed) {
            doc = Build(file, found, look, std::move(text));
            slot->Uses.store(doc, std::memory_order_seq_cst); // before anyone can retire it
            if (doc != nullptr)
                Publish(doc);
        }
    }
    if (found)
        source.Close(look);
    return doc;
}

} // namespace

void ProfileHold()
{
    if (ThreadState())
        SetDepth(Depth() + 1);
}

void ProfileRelease()
{
    if (!ThreadState() || Depth() == 0)
        return; // not held by this thread: nothing to let go
    SetDepth(Depth() - 1);
    if (Depth() == 0) {
        GiveSlot(Pin());
        SetPin(nullptr);
    }
}

bool ProfileHeld()
{
    return ThreadState() && Depth() != 0;
}

ProfileUse::ProfileUse(const char *file, const ProfileSource &source) : Doc(nullptr), Slot(nullptr)
{
    if (!ProfileHeld()) {
        HazardSlot *own = TakeSlot(); // for this read alone
        Slot = own;
        Doc = Acquire(file, source, own);
        return;
    }
    HazardSlot *pin = Pin();
    if (pin != nullptr) {
        ProfileShared *doc = pin->Uses.load(std::memory_order_relaxed);
        if (doc != nullptr && AskedFor(*doc, file)) {
            Doc = doc;
            return;
        }
    } else {
        pin = TakeSlot(); // the hold keeps it until it lets go
        SetPin(pin);
        if (Pin() != pin)
            Slot = pin; // not kept for the hold (no room for it): this read gives it back
    }
    Doc = Acquire(file, source, pin);
}

ProfileUse::~ProfileUse()
{
    GiveSlot(static_cast<HazardSlot *>(Slot));
}

const Profile &ProfileUse::operator*() const
{
    if (Doc != nullptr)
        return Doc->Doc;
    if (!Spare.has_value())
        Spare.emplace(); // no memory for a parse: an empty profile, which needs none
    return *Spare;
}

void ProfileForgetHold()
{
    if (!ProfileHeld() || Pin() == nullptr)
        return;
    Pin()->Uses.store(nullptr, std::memory_order_release);
}

void ProfileCacheFree()
{
    ProfileForgetHold();
    LockSwap();
    ProfileShared *old = g_Current.exchange(nullptr, std::memory_order_seq_cst);
    if (old != nullptr) {
        old->Next = g_Retired;
        g_Retired = old;
    }
    FreeRetired();
    UnlockSwap();
    if (!ProfileHeld())
        FreeThreadState();
}
