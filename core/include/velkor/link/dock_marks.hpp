#pragma once
// What the programs remember of a dock between runs, for this user: one small file per dock and
// mark, named as the dock's lock is (DockLockName), beside the locks on Linux (DefaultDockLockDir)
// and in %LOCALAPPDATA%\velkor on Windows. A mark changes only what is said, never what is
// done, so a folder that cannot be had leaves every dock unmarked.
#include <string_view>

#include "velkor/link/dock_key.hpp"

namespace velkor {

// An update with two requests in flight failed on the dock.
inline constexpr std::string_view kMarkPipelineFailed = "pipeline-failed";

bool DockMarked(const DockKey& key, std::string_view mark);
// Sets or clears the mark; false when it could not be written or removed.
bool MarkDock(const DockKey& key, std::string_view mark, bool set);

}  // namespace velkor
