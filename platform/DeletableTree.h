#pragma once

#include <string>

namespace platform {

// Whether this user may remove every entry below folder, at any depth: each
// passes IsDeletableFile's test (the folder that holds it is writable and
// searchable, and under a sticky bit the user owns it or that folder, or is the
// superuser). Links below folder are never followed; a folder that cannot be listed, or an
// entry that cannot be inspected, answers false. The walk goes through folder
// descriptors, one permission test per folder, and stops at the first failure.
bool AreContentsDeletable(const std::string& folder);

}  // namespace platform
