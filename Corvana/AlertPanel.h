#pragma once

#include <optional>
#include <string>

#include "ui/Alert.h"

// The launcher's modal alert. Keys are looked up in the "Localizable" table; a
// text that is no key comes back unchanged, so a ready-made message may be given.
// Answers 3 when the first button was pressed, 2 for the second, 1 for any
// other end. From another thread the alert is handed to the main thread.
enum AlertPanelResult : int {
    kAlertOtherEnd = 1,
    kAlertSecondButton = 2,
    kAlertFirstButton = 3,
};

// informativeText is shown as it is. An alert given as the last parameter is
// filled and run in place of a new one.
int AlertPanelWithMsg(const std::string& messageKey, const std::string& informativeText,
                      const std::string& firstButtonKey, const std::optional<std::string>& secondButtonKey,
                      ui::AlertStyle style, const std::optional<std::string>& titleKey,
                      ui::AlertRequest* alert = nullptr);

// The same with the informative text as a key: an empty or missing key shows no
// informative text.
int AlertPanel(const std::string& messageKey, const std::optional<std::string>& informativeKey,
               const std::string& firstButtonKey, const std::optional<std::string>& secondButtonKey,
               ui::AlertStyle style, const std::optional<std::string>& titleKey, ui::AlertRequest* alert = nullptr);
