/*
 * Answers the pipe owner questions with Win32: the server's process id comes from the pipe handle,
 * and each process's user is the SID in its token, copied out as bytes so two users compare byte
 * for byte. OwnedHandle closes process and token handles on every return path. system() hands out
 * one function-local static instance.
 */
#include "pipe_owner_queries.h"

#include <windows.h>

#include <memory>

namespace tavonix::runner {

namespace {

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

std::optional<PipeOwnerQueries::Sid> userOfToken(HANDLE token)
{
    // The first call passes no buffer only to learn the size needed; its failure is expected.
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    // A size of 0 means even the size query failed.
    if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
        return std::nullopt;
    // The SID points into buffer, so its bytes are copied out before buffer is freed.
    const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    if (!IsValidSid(sid))
        return std::nullopt;
    const auto* bytes = static_cast<const unsigned char*>(sid);
    return PipeOwnerQueries::Sid(bytes, bytes + GetLengthSid(sid));
}

std::optional<PipeOwnerQueries::Sid> userOfProcessHandle(HANDLE process)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token))
        return std::nullopt;
    // Owns the token so it is closed after userOfToken, whatever that returns.
    const OwnedHandle owned(token);
    return userOfToken(token);
}

class SystemPipeOwnerQueries final : public PipeOwnerQueries {
public:
    std::optional<unsigned long> serverProcessId(void* pipe) const override
    {
        ULONG processId = 0;
        if (!GetNamedPipeServerProcessId(static_cast<HANDLE>(pipe), &processId))
            return std::nullopt;
        return processId;
    }

    std::optional<Sid> userOfProcess(unsigned long processId) const override
    {
        // The least access that still allows opening the process token for TOKEN_QUERY.
        const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
        if (!process)
            return std::nullopt;
        const OwnedHandle owned(process);
        return userOfProcessHandle(process);
    }

    // GetCurrentProcess gives a pseudo-handle that needs no closing; only the token is owned.
    std::optional<Sid> userOfThisProcess() const override { return userOfProcessHandle(GetCurrentProcess()); }
};

}  // namespace

const PipeOwnerQueries& PipeOwnerQueries::system()
{
    // Built once on first use; C++ makes that initialisation thread-safe.
    static const SystemPipeOwnerQueries queries;
    return queries;
}

bool pipeServerRunsAsThisUser(void* pipe, const PipeOwnerQueries& queries)
{
    const std::optional<unsigned long> server = queries.serverProcessId(pipe);
    if (!server)
        return false;
    const std::optional<PipeOwnerQueries::Sid> serverUser = queries.userOfProcess(*server);
    const std::optional<PipeOwnerQueries::Sid> ourUser = queries.userOfThisProcess();
    // Any unknown answer gives false: no server id, either user unreadable, or SIDs that differ in
    // any byte.
    return serverUser && ourUser && *serverUser == *ourUser;
}

}  // namespace tavonix::runner
