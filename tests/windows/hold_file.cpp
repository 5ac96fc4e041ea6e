// Holds a file open as a reader that does not share deletion would (a
// textfile collector): for reading, FILE_SHARE_READ only, so that the file
// cannot be replaced meanwhile. For the -o test of orvane.exe.
//
//   hold_file.exe FILE until-tmp    until a FILE.*.tmp appears beside it,
//                                   then 300 ms more
//   hold_file.exe FILE until-done   until FILE.done appears
// Either way at most 60 seconds. FILE.held appears once the file is held.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  const std::wstring file = argv[1];
  const std::wstring mode = argv[2];
  HANDLE held = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) {
    std::printf("cannot open the file: error %lu\n", GetLastError());
    return 1;
  }
  HANDLE marker = CreateFileW((file + L".held").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (marker != INVALID_HANDLE_VALUE) CloseHandle(marker);
  const std::wstring wanted = mode == L"until-tmp" ? file + L".*.tmp" : file + L".done";
  for (int waited = 0; waited < 60000; waited += 10) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(wanted.c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      FindClose(search);
      if (mode == L"until-tmp") Sleep(300);
      break;
    }
    Sleep(10);
  }
  CloseHandle(held);
  return 0;
}
