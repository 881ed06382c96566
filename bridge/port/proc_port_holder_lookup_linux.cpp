/*
 * Reads /proc/net/tcp or tcp6 under a configurable root, turns each line into a TcpTableRow, and
 * lets rowHoldingLoopbackPort pick the blocking socket. That socket's inode is searched among the
 * fd links of every numeric directory, and the first process found is named from its comm file.
 * Unreadable files give no rows or no match, so the holder stays unknown.
 */
#include "port/proc_port_holder_lookup.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace tavonix::bridge {

namespace {

// State column as the kernel prints it, in hex; compared as text.
constexpr const char* kListenState = "0A";

std::string readFile(const std::filesystem::path& path)
{
    // A missing or unreadable file leaves the stream empty, so the result is an empty string.
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

bool isNumber(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// The kernel prints an address as its 32-bit words in memory, each as one hex number: on x86 the bytes
// of every word come out reversed. 127.0.0.1 is "0100007F", ::1 is "00000000000000000000000001000000".
std::optional<std::vector<std::uint8_t>> addressBytes(const std::string& hex)
{
    if (hex.empty() || hex.size() % 8 != 0 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return std::nullopt;
    std::vector<std::uint8_t> bytes;
    for (std::size_t word = 0; word < hex.size(); word += 8) {
        const auto value = static_cast<std::uint32_t>(std::stoul(hex.substr(word, 8), nullptr, 16));
        // Each word is emitted low byte first: "0100007F" parses to 0x0100007F and yields 7F 00 00
        // 01.
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    }
    return bytes;
}

// "0100007F:5198" (IPv4) or 32 hex digits, a colon and the port (IPv6).
std::optional<TcpTableRow> rowWithLocalEndpoint(const std::string& local)
{
    const std::size_t colon = local.find(':');
    // The port must be exactly four hex digits: "0100007F:5198" has its colon at 8 and size 13,
    // and 0x5198 is port 20888.
    if (colon == std::string::npos || local.size() != colon + 5)
        return std::nullopt;
    const std::optional<std::vector<std::uint8_t>> bytes = addressBytes(local.substr(0, colon));
    if (!bytes || (bytes->size() != 4 && bytes->size() != 16))
        return std::nullopt;
    TcpTableRow row;
    row.ipv6 = bytes->size() == 16;
    // IPv6 bytes are kept in order; for IPv4 the first byte becomes most significant, so 7F 00 00
    // 01 gives 0x7F000001, the host-order value compared with.
    if (row.ipv6)
        std::copy(bytes->begin(), bytes->end(), row.localAddress6.begin());
    else
        row.localAddress = (std::uint32_t{(*bytes)[0]} << 24) | (std::uint32_t{(*bytes)[1]} << 16)
                           | (std::uint32_t{(*bytes)[2]} << 8) | (*bytes)[3];
    row.localPort = static_cast<std::uint16_t>(std::stoul(local.substr(colon + 1), nullptr, 16));
    return row;
}

}  // namespace

// "  0: 0100007F:5190 00000000:0000 0A ... uid timeout inode ...", the same with longer addresses in
// /proc/net/tcp6.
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
        if (!isNumber(inode))
            continue;
        // The port digits are not checked beforehand and the inode may exceed 64 bits; std::stoul
        // or std::stoull then throws, and the line is skipped.
        try {
            std::optional<TcpTableRow> row = rowWithLocalEndpoint(local);
            if (!row)
                continue;
            row->listening = state == kListenState;
            row->inode = std::stoull(inode);
            rows.push_back(*row);
        } catch (const std::exception&) {
            continue;
        }
    }
    return rows;
}

std::optional<PortHolder> ProcPortHolderLookup::holderOf(std::uint16_t port, LoopbackAddress address)
{
    const char* table = address == LoopbackAddress::Ipv4 ? "tcp" : "tcp6";
    const std::optional<TcpTableRow> row =
        rowHoldingLoopbackPort(parseTcpTable(readFile(root_ / "net" / table)), port, address);
    // A row with inode 0 names no socket to look for among descriptors.
    if (!row || row->inode == 0)
        return std::nullopt;
    const std::optional<std::uint32_t> pid = processWithSocket(row->inode);
    if (!pid)
        return std::nullopt;
    std::string program = readFile(root_ / std::to_string(*pid) / "comm");
    // The trailing line break of comm is trimmed; an empty name becomes the placeholder.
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
