#pragma once

#include "bridge/dns/install_location.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace tavonix::bridge::testing {

// A Windows path such as "C:/Program Files" as this system reads it: Linux takes "C:" for a name,
// so a root goes in front there and the path stays absolute.
inline std::filesystem::path windowsPath(std::string_view text)
{
#ifdef _WIN32
    return std::filesystem::path(text);
#else
    const bool hasDrive = text.size() >= 2 && text[1] == ':';
    return hasDrive ? std::filesystem::path("/") / text : std::filesystem::path(text);
#endif
}

// Stands in for the system's answers about where the program lies; a per-machine install by default.
class FakeInstallLocation : public InstallLocation {
public:
    static constexpr std::string_view kProgramFiles = "C:/Program Files";
    static constexpr std::string_view kPerMachineImage = "C:/Program Files/Tavonix/tavonix.exe";
    static constexpr std::string_view kPerUserImage = "C:/Users/u/AppData/Local/Programs/Tavonix/tavonix.exe";

    FakeInstallLocation() = default;
    FakeInstallLocation(std::optional<std::filesystem::path> image, std::optional<std::filesystem::path> folder)
        : image_(std::move(image)), folder_(std::move(folder))
    {}

    std::optional<std::filesystem::path> programImage() override { return image_; }
    std::optional<std::filesystem::path> programFilesFolder() override { return folder_; }

private:
    std::optional<std::filesystem::path> image_ = windowsPath(kPerMachineImage);
    std::optional<std::filesystem::path> folder_ = windowsPath(kProgramFiles);
};

}  // namespace tavonix::bridge::testing
