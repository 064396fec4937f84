// One running window per user session: a named mutex, and the first window brought forward
// when another start finds it.
#include "form1.hpp"

namespace velkor::app {
namespace {

struct Lookup {
    const wchar_t* className;
    HWND found = nullptr;
};

bool OfThisProcess(HWND hwnd) {
    DWORD process = 0;
    GetWindowThreadProcessId(hwnd, &process);
    return process == GetCurrentProcessId();
}

BOOL CALLBACK OurWindow(HWND hwnd, LPARAM lparam) {
    auto* lookup = reinterpret_cast<Lookup*>(lparam);
    if (OfThisProcess(hwnd))
        return TRUE;
    wchar_t cls[64] = {};
    GetClassNameW(hwnd, cls, 64);
    if (lstrcmpW(cls, lookup->className) == 0 && GetPropW(hwnd, L"VelkorUpdater") != nullptr) {
        lookup->found = hwnd;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

bool CheckSingleInstance(HWND applicationWindow, const wchar_t* className, const wchar_t* name,
                         HANDLE* mutex, MessageBoxSink* boxes) {
    if (HANDLE other = OpenMutexW(SYNCHRONIZE, FALSE, name)) {
        CloseHandle(other);
        if (applicationWindow != nullptr)
            SetWindowTextW(applicationWindow, L"");
        // This start's own window exists already and has the same class and title: not it.
        HWND first = nullptr;
        while ((first = FindWindowExW(nullptr, first, className, name)) != nullptr &&
               OfThisProcess(first)) {
        }
        if (first == nullptr) {
            // The settings may have renamed it: our own window class carries a mark.
            Lookup lookup{className};
            EnumWindows(&OurWindow, reinterpret_cast<LPARAM>(&lookup));
            first = lookup.found;
        }
        if (first != nullptr) {
            if (IsIconic(first)) {
                ShowWindow(first, SW_SHOWNORMAL);
            } else {
                SetWindowPos(first, HWND_TOPMOST, 0, 0, 0, 0,
                             SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
            }
            SetForegroundWindow(first);
        }
        return false;
    }
    HANDLE created = CreateMutexW(nullptr, FALSE, name);
    if (created == nullptr) {
        if (boxes != nullptr)
            boxes->ShowMessageBox("Create mutex failed!", "STOP", BoxIcon::Error);
        else
            MessageBoxW(nullptr, L"Create mutex failed!", L"STOP", MB_OK | MB_ICONERROR);
        return false;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        // Another start made it at the same moment.
        CloseHandle(created);
        return false;
    }
    *mutex = created;
    return true;
}

}  // namespace velkor::app
