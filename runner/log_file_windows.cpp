#include "log_file.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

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

std::optional<std::filesystem::path> LogFile::stateDirectory()
{
    const wchar_t* localData = _wgetenv(L"LOCALAPPDATA");
    if (!localData || !std::filesystem::path(localData).is_absolute())
        return std::nullopt;
    return std::filesystem::path(localData) / "Tavonix";
}

// The per-user local application data folder is the user's own already.
bool LogFile::makeStateDirectory(const std::filesystem::path& folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return !error;
}

// Shared for reading and writing, so the log can be watched (or appended to by a second start that
// hands over to the running one) while the program writes it, and for deleting, so that it can be
// renamed when it is rotated. Appending only: every write lands at the end whoever else writes.
int LogFile::openForAppending(const std::filesystem::path& file)
{
    // The link itself is opened, not what it points to, and then refused: a symbolic link or junction
    // planted in the log's place would send the lines elsewhere.
    const HANDLE handle = CreateFileW(file.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return -1;
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(handle, &information)
        || (information.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        CloseHandle(handle);
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_APPEND | _O_BINARY);
    if (fd < 0)
        CloseHandle(handle);
    return fd;
}

void LogFile::writeToDescriptor(int fd, std::string_view text)
{
    while (!text.empty()) {
        const int written = _write(fd, text.data(), static_cast<unsigned int>(text.size()));
        if (written <= 0)
            return;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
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
