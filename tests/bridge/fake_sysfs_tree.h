/*
 * Builds a sysfs-like network tree in a temporary folder for code that classifies interfaces by
 * reading it. add() creates the device folder, writes its type and operstate files, optionally
 * adds a wireless folder and a driver link, and then links class/net/<name> to it. setOperstate
 * and remove work through that class/net link, so they act on interfaces already added.
 */
#pragma once

#include "temporary_folder.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace tavonix::bridge::testing {

// A sysfs-like tree in a temporary folder: class/net/<name> links to the device folder, which
// holds type, operstate, an optional wireless/ folder and a device/driver link.
class FakeSysfsTree {
public:
    struct Interface {
        std::string name = {};
        bool isVirtual = false;
        std::string driver = {};  // physical devices only; empty: no driver link
        int hardwareType = 1;     // ARPHRD_ETHER
        bool wireless = false;
        std::string operstate = "up";
    };

    FakeSysfsTree() { std::filesystem::create_directories(classNet()); }

    std::filesystem::path classNet() const { return folder_.path() / "class" / "net"; }

    void add(const Interface& interface)
    {
        namespace fs = std::filesystem;
        const fs::path devices = folder_.path() / "devices";
        // Virtual interfaces live under devices/virtual/net. Each physical one gets its own slot
        // numbered by physicalCount_: the first add gives 0000:00:01.0, the next 0000:00:02.0.
        const fs::path device = interface.isVirtual
                                    ? devices / "virtual" / "net" / interface.name
                                    : devices / "pci0000:00" / ("0000:00:0" + std::to_string(++physicalCount_) + ".0")
                                          / "net" / interface.name;
        fs::create_directories(device);
        write(device / "type", std::to_string(interface.hardwareType));
        write(device / "operstate", interface.operstate);
        if (interface.wireless)
            fs::create_directories(device / "wireless");
        if (!interface.isVirtual && !interface.driver.empty()) {
            const fs::path driver = folder_.path() / "bus" / "pci" / "drivers" / interface.driver;
            fs::create_directories(driver);
            // The device link points two levels up to the slot folder, and the slot's driver link
            // points to the driver folder under bus/pci/drivers.
            fs::create_directory_symlink(device.parent_path().parent_path(), device / "device");
            fs::create_directory_symlink(driver, device.parent_path().parent_path() / "driver");
        }
        fs::create_directory_symlink(device, classNet() / interface.name);
    }

    void setOperstate(const std::string& name, const std::string& operstate)
    {
        // Writes through the class/net symlink, so the device folder's operstate file changes.
        write(classNet() / name / "operstate", operstate);
    }

    // The interface is gone (a USB adapter pulled out).
    void remove(const std::string& name) { std::filesystem::remove(classNet() / name); }

private:
    static void write(const std::filesystem::path& file, const std::string& text)
    {
        // Each value is written with a trailing newline, as sysfs attribute files end.
        std::ofstream(file) << text << '\n';
    }

    TemporaryFolder folder_;
    int physicalCount_ = 0;
};

}  // namespace tavonix::bridge::testing
