/* Run by the Windows Installer package before it installs or removes anything: is the window
 * running in this session? It holds the named mutex "Velkor updater" while it runs, and its
 * files cannot be replaced or removed under it. The argument is the installer's UILevel: with a
 * user interface the user is asked to close the window (Retry, Cancel); a silent run cannot
 * ask. Exit code 0 lets the installer go on; any other stops it. */
#include <stdlib.h>
#include <windows.h>

static int WindowRunning(void) {
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, L"Velkor updater");
    if (mutex == NULL)
        return 0;
    CloseHandle(mutex);
    return 1;
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR command, int show) {
    (void)instance;
    (void)previous;
    (void)show;
    /* UILevel 2 is "no user interface" (msiexec /qn); 3 and more show one. */
    const int uiLevel = _wtoi(command);
    while (WindowRunning()) {
        if (uiLevel <= 2)
            return 1;
        if (MessageBoxW(NULL, L"Velkor Updater is running. Close its window, then choose Retry.",
                        L"Velkor Updater",
                        MB_RETRYCANCEL | MB_ICONEXCLAMATION | MB_TOPMOST) != IDRETRY)
            return 1;
    }
    return 0;
}
