// The two containers of the profile reader: an owning byte buffer for texts and a
// growable array of trivially copyable rows.
//
// They live on malloc/realloc/free and need nothing of the C++ runtime, so that the
// library links against the C library alone.  Both are move-only.  A growth that finds
// no memory (or would pass the bound below) throws nothing: the container keeps what it
// held, refuses every later growth and says Failed() until it is cleared, so a caller
// may fill it on and look once at the end.  Nothing is ever written out of bounds: a
// failed push_back or Append stores nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

// No container grows beyond this many bytes, so that no size or capacity computation
// overflows.
constexpr size_t PROFILE_BUF_MAX_BYTES = static_cast<size_t>(PTRDIFF_MAX);

namespace profile_buf
{

// Room of `cap` elements grown to hold at least `need` (at most `max`): doubled, so a
// series of appends costs linear time.  0 when `need` exceeds `max`.
inline size_t GrownCapacity(size_t cap, size_t need, size_t max)
{
    if (need > max)
        return 0;
    size_t grown = cap < max / 2 ? cap * 2 : max;
    if (grown < 8)
        grown = 8 < max ? 8 : max;
    return grown > need ? grown : need;
}

// `*data` reallocated to room for `room` elements of `size` bytes; false (nothing
// changed) when there is no memory for it, or for no room at all (which realloc would
// take for a free).
inline bool Reallocate(void **data, size_t room, size_t size)
{
    if (room == 0)
        return false;
    void *p = std::realloc(*data, room * size);
    if (p == nullptr)
        return false;
    *data = p;
    return true;
}

} // namespace profile_buf

// A growable array of trivially copyable rows (table rows, index slots, and the bytes
// of a text).
template <class T>
class ProfileArray
{
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "rows are moved with realloc and never destroyed one by one");

  public:
    static constexpr size_t MAX_SIZE = PROFILE_BUF_MAX_BYTES / sizeof(T);

    constexpr ProfileArray() = default;
    ProfileArray(ProfileArray &&o) noexcept : Data(o.Data), Size(o.Size), Cap(o.Cap), Bad(o.Bad)
    {
        o.Data = nullptr;
        o.Size = o.Cap = 0;
        o.Bad = false;
    }
    ProfileArray &operator=(ProfileArray &&o) noexcept
    {
        if (this != &o) {
            std::free(Data);
            Data = o.Data;
            Size = o.Size;
            Cap = o.Cap;
            Bad = o.Bad;
            o.Data = nullptr;
            o.Size = o.Cap = 0;
            o.Bad = false;
        }
        return *this;
    }
    ~ProfileArray() { std::free(Data); }
    ProfileArray(const ProfileArray &) = delete;
    ProfileArray &operator=(const ProfileArray &) = delete;

    size_t size() const { return Size; }
    size_t capacity() const { return Cap; }
    bool empty() const { return Size == 0; }
    const T *data() const { return Data; }
    T *data() { return Data; }
    const T &operator[](size_t i) const { return Data[i]; }
    T &operator[](size_t i) { return Data[i]; }
    const T *begin() const { return Data; }
    const T *end() const { return Data + Size; }
    const T &front() const { return Data[0]; }
    T &back() { return Data[Size - 1]; }
    const T &back() const { return Data[Size - 1]; }

    // True once a growth found no memory: what the container holds is then not what
    // was put in.  Cleared by clear() (and, for a text, by an Assign that succeeds).
    bool Failed() const { return Bad; }

    // Empties the container (keeping its room) and clears the failure.
    void clear()
    {
        Size = 0;
        Bad = false;
    }

    // Room for at least n rows, taken exactly.  False when there is no memory.
    bool reserve(size_t n)
    {
        if (n <= Cap)
            return !Bad;
        if (Bad || n > MAX_SIZE)
            return Refuse();
        void *p = Data;
        if (!profile_buf::Reallocate(&p, n, sizeof(T)))
            return Refuse();
        Data = static_cast<T *>(p);
        Cap = n;
        return true;
    }

    bool push_back(const T &v)
    {
        if (Size == Cap && !Grow(1))
            return false;
        Data[Size++] = v;
        return true;
    }

    // n copies of v in place of the contents (room taken exactly when it grows).
    bool assign(size_t n, const T &v)
    {
        Size = 0;
        Bad = false;
        if (!reserve(n))
            return false;
        for (size_t i = 0; i < n; ++i)
            Data[i] = v;
        Size = n;
        return true;
    }

    // Gives back the room beyond the size.
    void ShrinkToFit()
    {
        if (Cap == Size)
            return;
        if (Size == 0) {
            std::free(Data);
            Data = nullptr;
            Cap = 0;
            return;
        }
        void *p = Data;
        if (profile_buf::Reallocate(&p, Size, sizeof(T))) { // else the larger room stays
            Data = static_cast<T *>(p);
            Cap = Size;
        }
    }

  protected:
    // Room for `more` rows beyond the size, grown geometrically.
    bool Grow(size_t more)
    {
        if (Bad || more > MAX_SIZE - Size)
            return Refuse();
        const size_t room = profile_buf::GrownCapacity(Cap, Size + more, MAX_SIZE);
        void *p = Data;
        if (room == 0 || !profile_buf::Reallocate(&p, room, sizeof(T)))
            return Refuse();
        Data = static_cast<T *>(p);
        Cap = room;
        return true;
    }
    bool Refuse()
    {
        Bad = true;
        return false;
    }

    T *Data = nullptr;
    size_t Size = 0;
    size_t Cap = 0;
    bool Bad = false;
};

// An owning buffer of bytes: a file's text.  Bytes are bytes here: NUL is an ordinary
// byte and the text is not terminated.
class ProfileBuffer : public ProfileArray<char>
{
  public:
    // Marks the buffer failed (a text made from another that failed).
    void Fail() { Bad = true; }

    // n bytes: cut, or grown (the bytes added are unspecified until the caller writes
    // them).  An empty buffer takes exactly n, a fuller one at least twice its room.
    bool Resize(size_t n)
    {
        if (n > Cap && !reserve(n < Cap * 2 && Cap <= MAX_SIZE / 2 ? Cap * 2 : n))
            return false;
        if (Bad)
            return false;
        Size = n;
        return true;
    }

    bool Append(const char *s, size_t n)
    {
        if (n > Cap - Size && !Grow(n))
            return false;
        if (n > 0)
            std::memcpy(Data + Size, s, n);
        Size += n;
        return true;
    }

    // Replaces the contents by s[0, n) (room taken exactly when it grows).
    bool Assign(const char *s, size_t n)
    {
        Size = 0;
        Bad = false;
        if (!reserve(n))
            return false;
        if (n > 0)
            std::memcpy(Data, s, n);
        Size = n;
        return true;
    }
    bool Assign(const char *s) { return Assign(s, std::strlen(s)); }

    bool operator==(const ProfileBuffer &o) const
    {
        return Size == o.Size && (Size == 0 || std::memcmp(Data, o.Data, Size) == 0);
    }
    // Equal to the C string s (which holds no NUL).
    bool operator==(const char *s) const
    {
        const size_t n = std::strlen(s);
        return Size == n && (n == 0 || std::memcmp(Data, s, n) == 0);
    }
};
