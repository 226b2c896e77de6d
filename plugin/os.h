// The operating-system services that plugin/ needs, one implementation per platform
// (os_linux.cpp, os_windows.cpp). Nothing here holds product rules; callers decide what
// a failure means.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace vlv::os {

// A SHA-256 computation fed piece by piece. Start gives nullptr when the platform cannot hash;
// finish writes the digest; release frees the context whatever happened before.
struct Sha256Context;
Sha256Context* sha256Start();
bool sha256Add(Sha256Context* context, const void* data, std::size_t size);
bool sha256Finish(Sha256Context* context, std::uint8_t out[32]);
void sha256Release(Sha256Context* context);

// Bytes from the system's preferred random generator; false when it fails.
bool randomBytes(void* out, std::size_t size);

// Opens a file as raw bytes without denying other processes access. mode is "rb" or "wb".
std::FILE* openFile(const std::filesystem::path& path, const char* mode);

// Seek/tell with 64-bit offsets.
bool seekFile(std::FILE* file, std::int64_t offset, int origin);
std::int64_t tellFile(std::FILE* file);

// Pushes written data to the storage device, so a rename after it never exposes an empty file.
bool syncFile(std::FILE* file);

// Asks the system to start writing this already flushed range of the file to the device and
// returns without waiting, so a later syncFile has less left to do. Nothing where the system
// has no such request.
void startWriteback(std::FILE* file, std::uint64_t offset, std::uint64_t size);

// Moves source over target in one step, replacing an existing target.
bool replaceFile(const std::filesystem::path& source, const std::filesystem::path& target);

// The user's local application-data base folder; empty when the system does not give one.
std::filesystem::path localDataBase();

// True when the user's interface language is Spanish.
bool interfaceLanguageIsSpanish();

}  // namespace vlv::os
