/*
 * Builds each modal alert from a style, the application's name as window title, a text and a list
 * of tagged buttons. ui::RunAlert answers with a tag, which ConfirmLaunch uses to tell yes from
 * no; the one-button alerts ignore it.
 */
#include "SetupCorvana/Alerts.h"

#include "Common/SystemHelpers.h"
#include "SetupCorvana/InstallerTexts.h"
#include "ui/Alert.h"

namespace {

constexpr int kFirstButtonTag = 1;
constexpr int kSecondButtonTag = 0;

// The question's buttons keep their fixed texts in every localisation.
constexpr const char* kYesButtonTitle = "はい";
constexpr const char* kNoButtonTitle = "いいえ";

void ShowOneButtonAlert(ui::AlertStyle style, const std::string& text) {
    ui::AlertRequest request;
    request.style = style;
    request.windowTitle = GetApplicationName();
    request.message = text;
    request.buttons = {{InstallerText("OK"), kFirstButtonTag}};
    ui::RunAlert(request);
}

}  // namespace

void ShowMessage(const std::string& text) { ShowOneButtonAlert(ui::AlertStyle::Informational, text); }

void ShowErrorMessage(const std::string& text) { ShowOneButtonAlert(ui::AlertStyle::Critical, text); }

bool ConfirmLaunch(const std::string& question) {
    ui::AlertRequest request;
    request.style = ui::AlertStyle::Warning;
    request.windowTitle = GetApplicationName();
    request.message = question;
    request.buttons = {{kYesButtonTitle, kFirstButtonTag}, {kNoButtonTitle, kSecondButtonTag}};
    // Every answer other than the first button's tag counts as no, so only an explicit yes gives
    // true.
    return ui::RunAlert(request) == kFirstButtonTag;
}
