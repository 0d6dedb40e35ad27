#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ui {

enum class AlertStyle { Warning = 0, Informational = 1, Critical = 2 };

struct AlertButton {
    std::string title;
    int tag = 0;  // what the alert answers when this button is pressed
};

// One modal alert. The window title stays the application's default when none is given.
struct AlertRequest {
    AlertStyle style = AlertStyle::Warning;
    std::optional<std::string> windowTitle;
    std::string message;
    std::string informativeText;
    std::vector<AlertButton> buttons;  // the first is the default button
};

// Shows the alert modally, brought to the front at the modal-panel level
// (stays on top), and answers the tag of the pressed button, or nothing when the
// modal run ended otherwise. Called from another thread, the alert is handed to
// the main thread and waited for. Needs a QApplication.
std::optional<int> RunAlert(const AlertRequest& request);

// Who answers alerts. By default a person does, through a QMessageBox. Tests
// replace the person:
//  - in the same process with SetAlertResponder;
//  - in a child process with the environment variable CORVANA_ALERT_DIR: every
//    alert is written as "<dir>/alert-<n>.txt" (n from 1; lines "style: 2",
//    "title: ...", "message: ...", "informative: ...", "button: <tag> <title>")
//    and answered by the tag in "<dir>/answer-<n>" once that file appears, or at
//    once by the first button's tag when CORVANA_ALERT_AUTO_ANSWER=1 is set.
//    Details: the file appears complete (written aside, then linked into place);
//    n is the first number free in the folder, so processes sharing the folder
//    count on; the title line is always there (empty for the default title); a
//    line break inside a text is written as the two characters "\n"; an answer
//    file that is still empty is waited for, one that holds no integer answers
//    nothing; after 60 s without an answer the alert answers nothing.
using AlertResponder = std::function<std::optional<int>(const AlertRequest&)>;
void SetAlertResponder(AlertResponder responder);  // an empty function restores the default

}  // namespace ui
