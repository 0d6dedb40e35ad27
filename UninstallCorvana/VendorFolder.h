#pragma once

#include <string>

// The vendor folder holds the product folder and may hold other products of the
// same vendor. It is removed only when it exists, is not a folder named
// "Applications", the root, the home folder or a folder that holds it, and
// everything still in it is hidden (an empty folder is removed). Keeping it is
// no failure. Answers false only when a removal was tried and failed.
bool RemoveVendorFolderWhenUnused(const std::string& vendorFolder, const std::string& homeFolder);
