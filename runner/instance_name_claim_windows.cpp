#include "instance_name_claim.h"

#include <windows.h>
#include <string>

#include <vector>

namespace tavonix::runner {

namespace {

std::wstring pipePath(const QString& serverName)
{
    return (QStringLiteral("\\\\.\\pipe\\") + serverName).toStdWString();
}

// An access list that admits this process's user alone, as the listener's own instances have.
class OwnerOnlySecurity {
public:
    OwnerOnlySecurity()
    {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
            return;
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        user_.resize(size);
        const bool known = size != 0 && GetTokenInformation(token, TokenUser, user_.data(), size, &size);
        CloseHandle(token);
        if (!known)
            return;
        const PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
        acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
        auto* acl = reinterpret_cast<PACL>(acl_.data());
        ready_ = InitializeAcl(acl, DWORD(acl_.size()), ACL_REVISION)
                 && AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid)
                 && InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION)
                 && SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE);
        attributes_ = {sizeof(SECURITY_ATTRIBUTES), &descriptor_, FALSE};
    }

    SECURITY_ATTRIBUTES* attributes() { return ready_ ? &attributes_ : nullptr; }

private:
    std::vector<unsigned char> user_;
    std::vector<unsigned char> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
    bool ready_ = false;
};

}  // namespace

InstanceNameClaim::InstanceNameClaim(const QString& serverName)
{
    OwnerOnlySecurity security;
    if (!security.attributes())
        return;
    const std::wstring path = pipePath(serverName);
    // Open mode, pipe mode and instance limit as the listener's instances have them, so it can add its own.
    const HANDLE first = CreateNamedPipeW(
        path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 0, 0, 0, security.attributes());
    if (first == INVALID_HANDLE_VALUE)
        return;
    firstInstance_ = first;
    // Where the flag is not honoured (Wine), the count of the pipe's instances tells the same.
    DWORD instances = 0;
    if (!GetNamedPipeHandleStateW(first, nullptr, &instances, nullptr, nullptr, nullptr, 0) || instances != 1)
        return;
    held_ = true;
    // Connected to itself, so that no later start's request lands in this instance, which nobody reads.
    const HANDLE ownEnd =
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (ownEnd != INVALID_HANDLE_VALUE)
        ownEnd_ = ownEnd;
}

InstanceNameClaim::~InstanceNameClaim()
{
    if (ownEnd_)
        CloseHandle(ownEnd_);
    if (firstInstance_)
        CloseHandle(firstInstance_);
}

}  // namespace tavonix::runner
