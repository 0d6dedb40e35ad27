#pragma once

#include <string>

// The folders that this process's downloads are writing into. A download's
// folder is noted when it is made and forgotten once its file has been used or
// removed; whatever is still noted when the launcher ends (its window was closed
// during a download) is removed then, so that no partial file stays behind.
// Any thread.
void NoteDownloadFolder(const std::string& folder);
void ForgetDownloadFolder(const std::string& folder);
// Removes every folder still noted, with what is in it.
void RemoveUnfinishedDownloads();
