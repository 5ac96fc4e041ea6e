// The module entry of Orvane.dll: reports success for every reason and does
// nothing, so that loading opens no device and touches no file.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
