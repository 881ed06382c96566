#pragma once

#include <optional>
#include <vector>

namespace tavonix::runner {

// The Win32 calls that tell who serves a named pipe: GetNamedPipeServerProcessId and the user SID in
// a process's token. Wine runs every process as one user, so the refusals are tested with a stand-in.
class PipeOwnerQueries {
public:
    using Sid = std::vector<unsigned char>;

    virtual ~PipeOwnerQueries() = default;
    virtual std::optional<unsigned long> serverProcessId(void* pipe) const = 0;
    virtual std::optional<Sid> userOfProcess(unsigned long processId) const = 0;
    virtual std::optional<Sid> userOfThisProcess() const = 0;

    static const PipeOwnerQueries& system();
};

// Whether the process serving `pipe` runs as this process's user; anything unknown counts as no.
bool pipeServerRunsAsThisUser(void* pipe, const PipeOwnerQueries& queries);

}  // namespace tavonix::runner
