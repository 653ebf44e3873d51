// The profile reader's texts as std::string, for the command, the tests, the benchmarks
// and the fuzzers, which have the C++ runtime.  The library's own code never includes
// this header: it uses no part of that runtime (profile_buf.h).
#pragma once

#include <cstddef>
#include <new>
#include <string>
#include <string_view>

#include "platform/profile.h"

// A buffer holding the bytes of `text`; std::bad_alloc when there is no memory for it.
inline ProfileBuffer ProfileBufferOf(std::string_view text)
{
    ProfileBuffer b;
    if (!b.Assign(text.data(), text.size()))
        throw std::bad_alloc();
    return b;
}

// ProfileParse of the bytes of `text`; std::bad_alloc when there is no memory.
inline void ProfileParse(Profile &p, std::string_view text)
{
    if (!ProfileParse(p, ProfileBufferOf(text)))
        throw std::bad_alloc();
}

inline std::string_view ProfileView(const ProfileBuffer &b)
{
    return b.empty() ? std::string_view() : std::string_view(b.data(), b.size());
}

inline std::string ProfileString(const ProfileBuffer &b)
{
    return std::string(ProfileView(b));
}

// The bytes [off, off + len) of the profile's text (as far as it holds them).
inline std::string ProfileField(const Profile &p, size_t off, size_t len)
{
    return std::string(ProfileView(p.Text).substr(off, len));
}
