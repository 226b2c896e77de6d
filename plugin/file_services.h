// Small stateless file services and the texture id rule, shared by every part that touches
// files or names a texture. Safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vlv {

// 2 to 63 bytes of a-z, 0-9 and '_', not starting with '_'. Ids obeying this rule go into
// service paths and file names without escaping.
bool isValidTextureId(std::string_view text);

// The whole file, or nothing when it is missing, unreadable, larger than maxBytes or read short.
std::optional<std::string> readFileCapped(const std::filesystem::path& path, std::size_t maxBytes);
// The same into a byte vector (left empty on failure), for large binary files that are used as
// bytes: no second copy.
bool readFileCapped(const std::filesystem::path& path, std::size_t maxBytes, std::vector<std::uint8_t>& out);

// Whether an atomic write waits for its bytes to reach the storage device before the rename.
// Durable is for what cannot be had again: store files, result.json, the lang file. A cache the
// service can fill again, whose empty or torn file is already taken as a miss, skips the wait.
enum class WriteSync { durable, cache };

// Writes the bytes to a temporary file beside the target and moves it over the target, so no
// reader ever sees a partial file. On failure the old target is untouched and the temporary
// file is removed.
bool writeFileAtomic(const std::filesystem::path& path, std::string_view bytes, WriteSync sync = WriteSync::durable);
// The same for a file made of these parts in order, so a large file need not be joined in memory
// first.
bool writeFileAtomic(const std::filesystem::path& path, std::initializer_list<std::string_view> parts,
                     WriteSync sync = WriteSync::durable);

// Lower-case hexadecimal SHA-256, or empty text when it cannot be computed.
std::string sha256Hex(std::string_view bytes);

// Lower-case hexadecimal form of raw bytes, two digits per byte.
std::string hexLower(const unsigned char* bytes, std::size_t size);

// The name of the temporary file writeFileAtomic uses for these four random bytes.
std::filesystem::path atomicTempPath(const std::filesystem::path& target, const unsigned char random[4]);

}  // namespace vlv
