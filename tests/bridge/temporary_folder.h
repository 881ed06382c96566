/*
 * Gives a test a uniquely named scratch directory for as long as the object lives: the constructor
 * creates it and the destructor deletes the whole tree. Copying is deleted so the folder has one
 * owner.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace tavonix::bridge::testing {

// A fresh folder under the system's temporary directory, removed with everything in it.
class TemporaryFolder {
public:
    TemporaryFolder()
    {
        // `mkdtemp` overwrites the trailing XXXXXX in place, which is why the pattern is a mutable
        // string rather than a path.
        std::string pattern = (std::filesystem::temp_directory_path() / "tavonix-bridge-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TemporaryFolder()
    {
        // Removal errors are swallowed so the destructor never throws, even if the test has
        // already removed the folder or parts of it.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace tavonix::bridge::testing
