#pragma once

#include "port_holder.h"

#include <filesystem>

namespace tavonix::bridge {

// Linux: the socket from /proc/net/tcp, its owner by the process whose descriptors include that
// socket, the program's name from the process's comm file. Another user's processes may not show
// their descriptors: then the holder stays unknown.
class ProcPortHolderLookup : public PortHolderLookup {
public:
    static constexpr const char* kDefaultRoot = "/proc";

    explicit ProcPortHolderLookup(std::filesystem::path root = kDefaultRoot) : root_(std::move(root)) {}

    std::optional<PortHolder> holderOf(std::uint16_t port) override;

    // The rows of one /proc/net/tcp text.
    static std::vector<TcpTableRow> parseTcpTable(const std::string& text);

private:
    std::optional<std::uint32_t> processWithSocket(std::uint64_t inode) const;

    std::filesystem::path root_;
};

}  // namespace tavonix::bridge
