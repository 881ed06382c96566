#include "log_file.h"

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace tavonix::runner {

namespace {

// A GUI program starts without standard streams; give the stream a descriptor of its own first so
// the log can take its place.
void pointStreamAt(FILE* stream, DWORD standardHandle, int logFd)
{
    if (_fileno(stream) < 0)
        freopen("NUL", "wb", stream);
    const int streamFd = _fileno(stream);
    _dup2(logFd, streamFd);
    // Unbuffered: the C runtime treats line buffering as full buffering, and each line must reach
    // the file as it happens.
    std::setvbuf(stream, nullptr, _IONBF, 0);
    SetStdHandle(standardHandle, reinterpret_cast<HANDLE>(_get_osfhandle(streamFd)));
}

}  // namespace

LogFile::~LogFile() = default;

std::filesystem::path LogFile::stateDirectory()
{
    const wchar_t* localData = _wgetenv(L"LOCALAPPDATA");
    return std::filesystem::path(localData ? localData : L".") / "Tavonix";
}

// Shared for reading and writing, so the log can be watched (or appended to by a second start that
// hands over to the running one) while the program writes it.
int LogFile::openForAppending(const std::filesystem::path& file)
{
    int fd = -1;
    _wsopen_s(&fd, file.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT, _SH_DENYNO,
              _S_IREAD | _S_IWRITE);
    return fd;
}

void LogFile::pointStandardStreamsAt(int fd)
{
    pointStreamAt(stdout, STD_OUTPUT_HANDLE, fd);
    pointStreamAt(stderr, STD_ERROR_HANDLE, fd);
    _close(fd);
}

void LogFile::reportFailure(std::string_view line) const
{
    // A GUI program has no terminal to tell; the log is the place.
    std::cerr << line << std::endl;
}

}  // namespace tavonix::runner
