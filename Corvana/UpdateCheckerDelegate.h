#pragma once

#include <cstdint>

// What the update checker reports, once per updater download.
enum class UpdateReport : std::int32_t {
    InstallerStarted = 0,   // the installer runs in update mode: the launcher quits
    DownloadFailed = 1,     // the updater image could not be downloaded
    PreparationFailed = 2,  // the updater could not be prepared or the installer not started
};

// Receives the end of the updater download, on the main thread.
class UpdateCheckerDelegate {
public:
    virtual ~UpdateCheckerDelegate() = default;
    virtual void download(UpdateReport report) = 0;
};
