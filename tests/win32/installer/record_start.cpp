// A stand-in installer for the update tests: records how it was started in a file beside itself
// (its own path with ".args" appended), in UTF-8, one item a line: its own path, the whole command
// line as the system handed it over, then each argument as the command line splits into them. The
// record is written under another name first and renamed, so a reader never sees half of it.
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

std::string utf8(const wchar_t* wide) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return {};
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), size, nullptr, nullptr);
    out.resize(out.size() - 1);
    return out;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    wchar_t self[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
    if (length == 0 || length >= MAX_PATH * 4) return 1;

    const wchar_t* command_line = GetCommandLineW();
    std::string record = utf8(self) + "\n" + utf8(command_line) + "\n";
    int count = 0;
    wchar_t** args = CommandLineToArgvW(command_line, &count);
    for (int i = 1; args && i < count; ++i) record += utf8(args[i]) + "\n";
    LocalFree(args);

    const std::wstring target = std::wstring(self) + L".args";
    const std::wstring part = target + L".part";
    HANDLE file = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    DWORD written = 0;
    const bool ok = WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr) &&
                    written == record.size();
    CloseHandle(file);
    if (!ok || !MoveFileExW(part.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return 1;
    return 0;
}
