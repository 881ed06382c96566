// A stand-in for netsh.exe in the command runner test: writes the arguments it received, each
// followed by a NUL byte, to the file named by TAVONIX_ARGUMENT_RECORD, and exits with the code in
// TAVONIX_RECORDER_EXIT (0 when unset).
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    const char* path = std::getenv("TAVONIX_ARGUMENT_RECORD");
    if (path == nullptr)
        return 100;
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr)
        return 101;
    for (int i = 1; i < argc; ++i)
        std::fwrite(argv[i], 1, std::char_traits<char>::length(argv[i]) + 1, file);
    std::fclose(file);
    const char* code = std::getenv("TAVONIX_RECORDER_EXIT");
    return code ? std::atoi(code) : 0;
}
