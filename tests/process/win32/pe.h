// The tables of PE images, for tests: the exported names and the imported DLLs of a
// file on disk, and the import table of a loaded module, whose entries a test may
// point at functions of its own.
//
// Messages without a desktop: the library's message operation is the real MessageBoxA,
// which it looks up with GetProcAddress.  A test that wants to see the message
// replaces the GetProcAddress entry in the import table of the module that calls it
// (zavcfg.dll, or a test program that links the platform layer) with
// CaptureMessages(); nothing in the library changes for that.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// A PE file read whole; every table access is checked against the file's size.
class PeFile
{
  public:
    explicit PeFile(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        IMAGE_DOS_HEADER dos{};
        DWORD signature = 0;
        if (!Read(0, dos) || dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew < 0)
            return;
        const size_t ntAt = static_cast<size_t>(dos.e_lfanew);
        const size_t optionalAt = ntAt + sizeof signature + sizeof file_;
        if (!Read(ntAt, signature) || signature != IMAGE_NT_SIGNATURE ||
            !Read(ntAt + sizeof signature, file_))
            return;
        // The optional header of a 32-bit image (PE32) or of a 64-bit one (PE32+): the
        // same data directories behind fields of another width.
        WORD magic = 0;
        if (!Read(optionalAt, magic))
            return;
        if (magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
            IMAGE_OPTIONAL_HEADER32 h{};
            if (!Read(optionalAt, h))
                return;
            TakeDirectories(h);
        } else if (magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
            IMAGE_OPTIONAL_HEADER64 h{};
            if (!Read(optionalAt, h))
                return;
            TakeDirectories(h);
            pe32Plus_ = true;
        } else {
            return;
        }
        const size_t sectionsAt = optionalAt + file_.SizeOfOptionalHeader;
        for (size_t i = 0; i < file_.NumberOfSections; ++i) {
            IMAGE_SECTION_HEADER s{};
            if (!Read(sectionsAt + i * sizeof s, s))
                return;
            sections_.push_back(s);
        }
        valid_ = true;
    }

    bool Valid() const { return valid_; }
    const IMAGE_FILE_HEADER &FileHeader() const { return file_; }
    // A 64-bit image (PE32+).
    bool Pe32Plus() const { return pe32Plus_; }

    std::vector<std::string> ExportNames() const
    {
        std::vector<std::string> names;
        IMAGE_EXPORT_DIRECTORY dir{};
        if (!ReadRva(Directory(IMAGE_DIRECTORY_ENTRY_EXPORT), dir))
            return names;
        for (DWORD i = 0; i < dir.NumberOfNames; ++i) {
            DWORD nameRva = 0;
            if (!ReadRva(dir.AddressOfNames + 4 * i, nameRva))
                break;
            names.push_back(String(nameRva));
        }
        return names;
    }

    std::vector<std::string> ImportDlls() const
    {
        std::vector<std::string> dlls;
        const DWORD at = Directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
        for (DWORD i = 0; at != 0; ++i) {
            IMAGE_IMPORT_DESCRIPTOR d{};
            if (!ReadRva(at + i * sizeof d, d) || d.Name == 0)
                break;
            dlls.push_back(String(d.Name));
        }
        return dlls;
    }

  private:
    template <typename T>
    bool Read(size_t at, T &out) const
    {
        if (at > bytes_.size() || bytes_.size() - at < sizeof out)
            return false;
        std::memcpy(&out, bytes_.data() + at, sizeof out);
        return true;
    }
    // File offset of an address relative to the image, or SIZE_MAX.
    size_t Offset(DWORD rva) const
    {
        for (const IMAGE_SECTION_HEADER &s : sections_) {
            if (rva >= s.VirtualAddress && rva - s.VirtualAddress < s.SizeOfRawData)
                return s.PointerToRawData + (rva - s.VirtualAddress);
        }
        return SIZE_MAX;
    }
    template <typename T>
    bool ReadRva(DWORD rva, T &out) const
    {
        const size_t at = Offset(rva);
        return at != SIZE_MAX && Read(at, out);
    }
    std::string String(DWORD rva) const
    {
        std::string s;
        for (size_t at = Offset(rva); at < bytes_.size() && bytes_[at] != 0; ++at)
            s += static_cast<char>(bytes_[at]);
        return s;
    }
    template <typename OptionalHeader>
    void TakeDirectories(const OptionalHeader &h)
    {
        directoryCount_ = h.NumberOfRvaAndSizes < IMAGE_NUMBEROF_DIRECTORY_ENTRIES
                              ? h.NumberOfRvaAndSizes
                              : IMAGE_NUMBEROF_DIRECTORY_ENTRIES;
        std::memcpy(directories_, h.DataDirectory, sizeof directories_);
    }
    DWORD Directory(int which) const
    {
        if (static_cast<DWORD>(which) >= directoryCount_)
            return 0;
        return directories_[which].VirtualAddress;
    }

    std::vector<unsigned char> bytes_;
    IMAGE_FILE_HEADER file_{};
    IMAGE_DATA_DIRECTORY directories_[IMAGE_NUMBEROF_DIRECTORY_ENTRIES] = {};
    DWORD directoryCount_ = 0;
    bool pe32Plus_ = false;
    std::vector<IMAGE_SECTION_HEADER> sections_;
    bool valid_ = false;
};

// Points the entry of `function` (imported by name from `dll`) in the import table of
// the loaded `module` at `replacement`; the entry's old value into *old.  False when
// the module does not import that function.
inline bool ReplaceImport(HMODULE module, const char *dll, const char *function,
                          const void *replacement, const void **old)
{
    auto *base = reinterpret_cast<unsigned char *>(module);
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    // A loaded module has the width of this process: the native headers and thunks.
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0)
        return false;
    for (auto *d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(base + imports.VirtualAddress);
         d->Name != 0; ++d) {
        if (lstrcmpiA(reinterpret_cast<const char *>(base + d->Name), dll) != 0 ||
            d->OriginalFirstThunk == 0)
            continue;
        const auto *names =
            reinterpret_cast<const IMAGE_THUNK_DATA *>(base + d->OriginalFirstThunk);
        auto *slots = reinterpret_cast<IMAGE_THUNK_DATA *>(base + d->FirstThunk);
        for (size_t i = 0; names[i].u1.AddressOfData != 0; ++i) {
            if (IMAGE_SNAP_BY_ORDINAL(names[i].u1.Ordinal))
                continue;
            const auto *byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME *>(base + names[i].u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char *>(byName->Name), function) != 0)
                continue;
            DWORD protect = 0;
            if (!VirtualProtect(&slots[i], sizeof slots[i], PAGE_READWRITE, &protect))
                return false;
            if (old != nullptr)
                *old = reinterpret_cast<const void *>(static_cast<uintptr_t>(slots[i].u1.Function));
            slots[i].u1.Function = reinterpret_cast<uintptr_t>(replacement);
            VirtualProtect(&slots[i], sizeof slots[i], protect, &protect);
            return true;
        }
    }
    return false;
}

// A message the module wanted to show.
struct CapturedMessage {
    HWND Owner;
    std::string Text;
    std::string Caption;
    UINT Style;
};

inline std::vector<CapturedMessage> &CapturedMessages()
{
    static std::vector<CapturedMessage> messages;
    return messages;
}

inline int WINAPI CaptureMessage(HWND owner, LPCSTR text, LPCSTR caption, UINT style)
{
    CapturedMessages().push_back(
        {owner, text != nullptr ? text : "(null)", caption != nullptr ? caption : "(null)", style});
    return IDOK;
}

// The module's messages: it loads USER32 at its first message and looks MessageBoxA up
// there with GetProcAddress, at every message.  The capture replaces the module's
// GetProcAddress entry: MessageBoxA is then CaptureMessage, every other name is looked
// up as ever.
using GetProcAddressFn = FARPROC(WINAPI *)(HMODULE, LPCSTR);

// The system's GetProcAddress, as the replaced entry held it.
inline GetProcAddressFn &RealGetProcAddress()
{
    static GetProcAddressFn real = nullptr;
    return real;
}

inline FARPROC WINAPI CaptureGetProcAddress(HMODULE module, LPCSTR name)
{
    // An ordinal is a number below 0x10000 in place of the name.
    if (reinterpret_cast<uintptr_t>(name) > 0xFFFFu && std::strcmp(name, "MessageBoxA") == 0)
        return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&CaptureMessage));
    return RealGetProcAddress()(module, name);
}

// From now on the MessageBoxA calls of `module` land in CapturedMessages().
inline bool CaptureMessages(HMODULE module)
{
    const void *old = nullptr;
    if (!ReplaceImport(module, "kernel32.dll", "GetProcAddress",
                       reinterpret_cast<const void *>(&CaptureGetProcAddress), &old))
        return false;
    if (old != reinterpret_cast<const void *>(&CaptureGetProcAddress))
        RealGetProcAddress() = reinterpret_cast<GetProcAddressFn>(
            reinterpret_cast<void (*)()>(const_cast<void *>(old)));
    return true;
}
