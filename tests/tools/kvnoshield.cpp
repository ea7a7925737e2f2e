// A library that loads but has none of the shield's entry points, for the shield tests.
#include <windows.h>

extern "C" __declspec(dllexport) int __cdecl somethingElse() { return 1; }

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
