#pragma once

#include <string>

namespace publish {

// Who ships the client, for its installation description.
struct ClientVendor {
    std::string name = "Kelvra";       // "VendorName": the folder below the home folder
    std::string prefix = "com.kelvra";  // the reverse-domain prefix of the install record's name
};

// Makes the package image of a client application: an image whose top level
// holds "install_settings.plist" and "InstallFiles/<Name>.app". The description
// is settingsFile when one is given, else one made for the vendor (the product
// is the application's name, no desktop links). Throws std::runtime_error.
void MakeClientPackage(const std::string& applicationFolder, const ClientVendor& vendor,
                       const std::string& settingsFile, const std::string& imagePath);

}  // namespace publish
