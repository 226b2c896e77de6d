// Placeholder: the Windows shell (Win32 + Direct3D 11) is being written.
#include <windows.h>
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return 0; }
