// The launcher's own files below Ini (the hash cache, the release record and the sweep
// record) are kept in the game folder only: with Ini (or one of them) a link, an update run
// neither reads nor writes them through it. It then verifies every file by its digest, keeps
// no floor against older releases beyond the signature and walks the whole folder for
// left-over temporaries. Any thread.
#pragma once
#include <string>

// At the start of an update run: the next refusal logs its line again.
void startOwnFilesRun();
// Whether path (one of those files, full) may be read or written: no link on its way.
// Refused with one line per run and link: "<link> is a link, left alone: ...".
bool ownFileUsable(const std::wstring& path);
