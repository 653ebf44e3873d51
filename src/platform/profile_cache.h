// The parsed profile shared by every thread of the process, for the platform layers.
//
// A platform tells where a read of a profile name goes and what the file is at that
// moment (its stamp: identity, size, times); the cache keeps one parsed form, shared
// read-only by every reader and replaced whole when the file changes (profile_hold.cpp
// tells how a form is kept alive while it is read).  A thread's hold (profile.h) keeps
// the form its first read found, so every read of one operation sees one state of the
// file, and other threads are never made to wait for it.
//
// A file is taken for unchanged when its identity, size and times are the ones it had
// when it was read, and its times were older than that read by more than the
// platform's timestamp granularity.  A file written within the granularity of the read
// ("racily clean") may have been written again since with the same stamp, so it is
// read afresh at every look until its times are old enough.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/profile.h"

// What a platform knows of a file at a look.  Times are in the platform's own ticks.
struct ProfileStamp {
    uint64_t Volume; // device or volume serial
    uint64_t FileId; // inode or file index
    uint64_t Size;
    int64_t WriteTime;
    int64_t ChangeTime; // the status change time where there is one, else WriteTime
    // How the look knew that the file may be read: 1 when the platform opened it for
    // that (the rule beside the library on POSIX), else 0.
    uint64_t Opened;
};

inline bool ProfileSameStamp(const ProfileStamp &a, const ProfileStamp &b)
{
    return a.Volume == b.Volume && a.FileId == b.FileId && a.Size == b.Size &&
           a.WriteTime == b.WriteTime && a.ChangeTime == b.ChangeTime && a.Opened == b.Opened;
}

// A look at the file a read goes to.
struct ProfileLook {
    static constexpr size_t PATH_BYTES = 4097;
    char Path[PATH_BYTES]; // the file, as the platform names it
    ProfileStamp Stamp;
    intptr_t Handle; // the platform's open file when the look opened it, else -1
    int32_t Saved;   // what the platform restores at Close
    // The file the current parsed form was read from and its stamp then, given to the
    // look when that form is settled (its file's times were older than its last read
    // by more than the granularity), else null.  A platform that must open a file to
    // know that it may be read can take a file that still has this path and stamp for
    // one that opens: the form would then be used as it is.
    const ProfileBuffer *KnownPath;
    const ProfileStamp *KnownStamp;
};

// The platform's part: how it finds, stamps and reads a profile file.
struct ProfileSource {
    // Where a read of `file` goes: fills Path and Stamp (and Handle when it opened the
    // file); false when there is no file to read there (nothing needs closing then).
    // A look that finds a file is always closed (Close), after the read if any.
    bool (*Look)(const char *file, ProfileLook &look);
    // Reads the looked-at file whole into `text` (empty on entry), and sets Stamp to
    // the file as read; false when it cannot be read.  Out of memory it leaves `text`
    // failed (ProfileBuffer::Failed): the reads then find no file.  Closes nothing.
    bool (*Read)(ProfileLook &look, ProfileBuffer &text);
    // Closes what Look opened.
    void (*Close)(ProfileLook &look);
    // The time now, in the ticks of the file times.
    int64_t (*Now)();
    // The timestamp step of the file system a file with this stamp lies on, as far
    // as its times tell, in those ticks.
    int64_t (*Granularity)(const ProfileStamp &stamp);
};

struct ProfileShared;

// The parsed form one read of `file` uses: the calling thread's hold keeps it until
// it lets go (every later read of `file` in the hold gets the same); outside a hold it
// lives as long as this object.
class ProfileUse
{
  public:
    ProfileUse(const char *file, const ProfileSource &source);
    ~ProfileUse();
    ProfileUse(const ProfileUse &) = delete;
    ProfileUse &operator=(const ProfileUse &) = delete;
    const Profile &operator*() const;

  private:
    ProfileShared *Doc;
    void *Slot;                           // the slot this read took (the thread holds none)
    mutable std::optional<Profile> Spare; // what the reads see when there was no memory
};

// The calling thread's hold looks at the file again at its next read (the file a read
// goes to has been changed, for instance by ZwSetProfileFile).
void ProfileForgetHold();

// Frees the shared parsed form and everything the cache keeps; the library is being
// unloaded.  No other thread may be reading at that time.  A later read starts afresh.
void ProfileCacheFree();
