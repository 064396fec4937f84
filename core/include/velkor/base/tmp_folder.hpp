#pragma once
// A per-user folder under /tmp for locks and sockets, when XDG_RUNTIME_DIR is not set. Another
// user may make the fixed name (/tmp/NAME-UID) first; then a folder that nobody can take,
// made by mkdtemp beside it, is used instead, and its path is kept in the user's own cache
// folder so that every program of the user finds the same one.
#include <string>

namespace velkor {

// fixed when it is missing or a private folder of this user's (CheckPrivateFolder). Else the
// folder recorded in <cache>/velkor/<name of fixed>.path, when that is still a private folder of
// this user's, else a new one (mkdtemp of fixed + "-XXXXXX") recorded there. <cache> is
// $XDG_CACHE_HOME when absolute, else $HOME/.cache, and must be private too. When no folder can
// be had, returns fixed (the caller's own check refuses it) and *error says why.
std::string UserTmpFolder(const std::string& fixed, std::string* error = nullptr);

}  // namespace velkor
