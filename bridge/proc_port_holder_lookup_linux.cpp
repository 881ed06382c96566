/*
 * Finds the program holding an IPv4 loopback port on Linux. It parses /proc/net/tcp under a
 * configurable root, picks the blocking row, and searches every numeric process directory's fd
 * links for that row's socket inode, reading the name from comm. Missing or unreadable files give
 * no rows or no match, so the holder stays unknown.
 */
#include "proc_port_holder_lookup.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace tavonix::bridge {

namespace {

constexpr const char* kListenState = "0A";

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

bool isNumber(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

// "  0: 0100007F:5190 00000000:0000 0A ... uid timeout inode ..." (addresses in hex, little-endian words).
std::vector<TcpTableRow> ProcPortHolderLookup::parseTcpTable(const std::string& text)
{
    std::vector<TcpTableRow> rows;
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
            continue;
        const std::size_t colon = local.find(':');
        // Only IPv4 lines fit: eight hex address digits, a colon at 8 and four port digits, 13
        // characters in all, with a decimal inode.
        if (colon != 8 || local.size() != 13 || !isNumber(inode))
            continue;
        try {
            const std::uint32_t raw = static_cast<std::uint32_t>(std::stoul(local.substr(0, 8), nullptr, 16));
            TcpTableRow row;
            // The kernel prints the address as the in-memory word, which is network order on x86.
            row.localAddress = ((raw & 0xFF) << 24) | ((raw & 0xFF00) << 8) | ((raw >> 8) & 0xFF00) | (raw >> 24);
            row.localPort = static_cast<std::uint16_t>(std::stoul(local.substr(9), nullptr, 16));
            row.listening = state == kListenState;
            row.inode = std::stoull(inode);
            rows.push_back(row);
        } catch (const std::exception&) {
            continue;
        }
    }
    return rows;
}

std::optional<PortHolder> ProcPortHolderLookup::holderOf(std::uint16_t port)
{
    const std::optional<TcpTableRow> row = rowHoldingLoopbackPort(parseTcpTable(readFile(root_ / "net" / "tcp")), port);
    // A row with inode 0 names no socket to look for among descriptors.
    if (!row || row->inode == 0)
        return std::nullopt;
    const std::optional<std::uint32_t> pid = processWithSocket(row->inode);
    if (!pid)
        return std::nullopt;
    // The trailing line break of comm is trimmed; an empty name becomes the placeholder.
    std::string program = readFile(root_ / std::to_string(*pid) / "comm");
    while (!program.empty() && (program.back() == '\n' || program.back() == '\r'))
        program.pop_back();
    return PortHolder{program.empty() ? "未知程序" : program, *pid};
}

std::optional<std::uint32_t> ProcPortHolderLookup::processWithSocket(std::uint64_t inode) const
{
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    std::error_code error;
    // Given an error code, a directory that cannot be opened yields no entries instead of
    // throwing. Another user's unreadable fd directory is thus skipped, and a failed read_symlink
    // gives an empty path that never matches.
    for (const auto& process : std::filesystem::directory_iterator(root_, error)) {
        const std::string name = process.path().filename().string();
        if (!isNumber(name))
            continue;
        std::error_code fdError;
        for (const auto& descriptor : std::filesystem::directory_iterator(process.path() / "fd", fdError)) {
            std::error_code linkError;
            if (std::filesystem::read_symlink(descriptor.path(), linkError).string() == wanted)
                return static_cast<std::uint32_t>(std::stoul(name));
        }
    }
    return std::nullopt;
}

std::uint32_t currentProcessId() { return static_cast<std::uint32_t>(::getpid()); }

std::unique_ptr<PortHolderLookup> systemPortHolderLookup() { return std::make_unique<ProcPortHolderLookup>(); }

}  // namespace tavonix::bridge
