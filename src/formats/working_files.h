// The files the launcher keeps in the game folder for itself. A release file with one of
// these names would be overwritten, deleted or taken for the launcher's own state, so a
// manifest that lists one is refused. Pure, any thread.
#pragma once
#include <string>

// key: a manifest path lower-cased. ownExeKey: the running launcher's file name,
// lower-cased (its ".new" and ".old" are working files).
bool isLauncherWorkingFile(const std::string& key, const std::string& ownExeKey);
