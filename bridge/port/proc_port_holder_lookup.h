#pragma once

#include "port/port_holder.h"

#include <filesystem>

namespace tavonix::bridge {

// Linux: the socket from /proc/net/tcp (/proc/net/tcp6 for [::1]), its owner by the process whose descriptors include
// that socket, the program's name from the process's comm file. Another user's processes may not show their
// descriptors: then the holder stays unknown.
class ProcPortHolderLookup : public PortHolderLookup {
public:
    static constexpr const char* kDefaultRoot = "/proc";

    explicit ProcPortHolderLookup(std::filesystem::path root = kDefaultRoot) : root_(std::move(root)) {}

    using PortHolderLookup::holderOf;
    std::optional<PortHolder> holderOf(std::uint16_t port, LoopbackAddress address) override;

    // The rows of one /proc/net/tcp or /proc/net/tcp6 text.
    static std::vector<TcpTableRow> parseTcpTable(const std::string& text);

private:
    std::optional<std::uint32_t> processWithSocket(std::uint64_t inode) const;

    std::filesystem::path root_;
};

}  // namespace tavonix::bridge
