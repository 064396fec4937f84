// One running window per user session: a named mutex, and the first window brought forward
// when another start finds it.
#include "form1.hpp"

namespace velkor::app {
namespace {

bool OfThisProcess(HWND hwnd) {
    DWORD process = 0;
    GetWindowThreadProcessId(hwnd, &process);
    return process == GetCurrentProcessId();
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
        // Looked up by the start-up title only: a window the settings renamed stays put.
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
