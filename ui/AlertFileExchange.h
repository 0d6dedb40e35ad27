#pragma once

#include <optional>
#include <string>

#include "ui/Alert.h"

namespace ui {

// The alert exchange through a folder that a test process watches (the
// CORVANA_ALERT_DIR protocol described in Alert.h).
class AlertFileExchange {
public:
    // The exchange named by the environment; nothing when CORVANA_ALERT_DIR is unset or empty.
    static std::optional<AlertFileExchange> FromEnvironment();

    AlertFileExchange(std::string folder, bool answerAtOnce);

    // Writes the alert into the folder and answers what the test answered.
    std::optional<int> answer(const AlertRequest& request) const;

private:
    std::optional<int> publish(const AlertRequest& request) const;  // the alert's number
    std::optional<int> waitForAnswer(int number) const;

    std::string folder_;
    bool answerAtOnce_ = false;
};

// The text form of an alert as it is written to alert-<n>.txt.
std::string DescribeAlert(const AlertRequest& request);

}  // namespace ui
