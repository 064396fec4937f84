// Under the leak checker: fontconfig keeps allocations for the life of the process (Qt never
// finalises it); they are not ours to free.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }
