#pragma once

#include <string>

// Where the installation of the launcher left its install record, in the
// current user's home folder.
std::string InstallRecordPath();
