/*
 * Builds the path from the home folder and a file name joined at compile time.
 */
#include "UninstallCorvana/InstallRecord.h"

#include "platform/Paths.h"

std::string InstallRecordPath() {
    return platform::HomeDirectory() + "/Library/Preferences/" CORVANA_VENDOR_PREFIX
                                       ".remote.app.Corvana.install.plist";
}
