// Service files: an order of service moved between computers, either as the
// plain manifest text or as a ZIP bundle that also carries its background.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"

namespace kelvara::service {

inline constexpr std::string_view kBundleManifestEntry = "service.json";
inline constexpr std::string_view kBundleMediaPrefix = "media/";

inline constexpr std::string_view kNotAServiceFileText = "This is not a Kelvara service file.";
inline constexpr std::string_view kNoServiceInBundleText = "This bundle has no service in it.";

// The most a background inside a bundle may hold (200 MiB); a longer one is
// refused rather than stored cut short.
inline constexpr std::uint64_t kBundleBackgroundLimit = 209'715'200;
// The most a manifest may hold (64 MiB), in a bundle or a plain file.
inline constexpr std::uint64_t kManifestLimit = 64ull * 1024 * 1024;
// The most the backgrounds of one bundle may take together (1 GiB), and the
// free space an import must leave on the data folder's disk; the smaller
// allowance counts. Past it nothing of the bundle is kept.
inline constexpr std::uint64_t kBundleUnpackLimit = 1ull << 30;
inline constexpr std::uint64_t kBundleFreeSpaceMargin = 256ull << 20;

// Seams for tests: replaces the 1 GiB of kBundleUnpackLimit for the
// following imports; 0 restores it.
namespace service_testing {
void set_unpack_limit(std::uint64_t bytes);
// Replaces the disk's free space as the import sees it; none restores it.
void set_free_space(std::optional<std::uint64_t> bytes);
}  // namespace service_testing

// Writes the service at `path`: the manifest alone (`bundle` false, written in
// place), or a bundle of "service.json" and the backgrounds that `media` names
// and that exist, written to "<path>.part" and then moved over `path`.
Status export_service(const std::string& path, std::string_view manifest,
                      const std::vector<std::string>& media, bool bundle);
// The same with the data folder given (the command passes app_data_dir's).
Status export_service(const std::filesystem::path& data_dir, const std::string& path,
                      std::string_view manifest, const std::vector<std::string>& media, bool bundle);

// Reads a service file or bundle (told apart by a leading "PK") and returns
// the manifest text. A bundle's backgrounds are unpacked into the data
// folder's "backgrounds" folder, never over a file already there.
Result<std::string> import_service(const std::string& path);
Result<std::string> import_service(const std::filesystem::path& data_dir, const std::string& path);

}  // namespace kelvara::service
