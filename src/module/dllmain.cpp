// SPDX-License-Identifier: BSD-3-Clause
// The DLL's entry point and its description text.
#include <windows.h>

// Kept in read-only data for tools that show a module's description; no code
// reads it.
extern "C" __attribute__((used)) const char VeldarinDescription[] =
    "VELDARIN DLL";

// Loading, unloading and thread notifications need nothing from us.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
