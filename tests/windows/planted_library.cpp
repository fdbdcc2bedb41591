// A stranger's FTD2XX.dll: a library planted in the current folder or in a
// folder on PATH, which no program of ours may ever load. Its start-up code
// leaves a mark beside it, naming the program that loaded it, so a test can
// see that it ran. It exports nothing.

#include <windows.h>

#include <cstring>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID)
{
    if (reason != DLL_PROCESS_ATTACH) {
        return TRUE;
    }
    char path[MAX_PATH] = "";
    const DWORD length = GetModuleFileNameA(self, path, MAX_PATH);
    char* folderEnd = std::strrchr(path, '\\');
    if (length == 0 || length >= MAX_PATH || folderEnd == nullptr ||
        folderEnd - path + sizeof "\\planted-library-ran" >= MAX_PATH) {
        return TRUE;
    }
    std::strcpy(folderEnd, "\\planted-library-ran");
    const HANDLE mark = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (mark != INVALID_HANDLE_VALUE) {
        char program[MAX_PATH] = "";
        const DWORD programLength = GetModuleFileNameA(nullptr, program, MAX_PATH - 2);
        program[programLength] = '\n';
        DWORD written = 0;
        WriteFile(mark, program, programLength + 1, &written, nullptr);
        CloseHandle(mark);
    }
    return TRUE;
}
