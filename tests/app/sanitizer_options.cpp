// Under the leak checker: fontconfig keeps allocations for the life of the process (Qt never
// finalises it); they are not ours to free.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

// Under the thread sanitizer: Qt's own libraries are not instrumented, so the locks of QtGui's
// thread pool (it converts large images on pooled threads) are invisible to it, and it reports
// QtGui freeing on a pooled thread what QtGui allocated on the window's thread. Calls that come
// from QtGui itself are not ours to order.
extern "C" const char* __tsan_default_suppressions();
extern "C" const char* __tsan_default_suppressions() { return "called_from_lib:libQt6Gui.so.6\n"; }
