// Under the leak checker: fontconfig keeps allocations for the life of the process (Qt never
// finalises it); they are not ours to free.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

// Under the thread sanitizer: Qt's own libraries are not instrumented, so the locks of Qt's
// thread pool (QtGui converts large images on pooled threads) are invisible to it. It then
// reports QtGui freeing on a pooled thread what it allocated on the window's thread, and QtCore
// growing on one pooled thread a list another pooled thread made. The allocations that the two
// libraries make themselves are not ours to order; our own accesses stay checked.
extern "C" const char* __tsan_default_suppressions();
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libQt6Gui.so.6\n"
           "called_from_lib:libQt6Core.so.6\n";
}
