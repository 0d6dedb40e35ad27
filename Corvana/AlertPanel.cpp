/*
 * Fills an alert request with localized texts, runs it on the main thread and translates the
 * pressed button's tag into the result callers see. The variant with an informative key only
 * resolves that text and hands everything else on.
 */
#include "Corvana/AlertPanel.h"

#include "Corvana/Utility.h"
#include "ui/Application.h"
#include "ui/MainThread.h"

namespace {

constexpr int kFirstButtonTag = 1;
constexpr int kSecondButtonTag = 0;

int ResultFor(const std::optional<int>& answer) {
    // An empty optional equals neither tag, so an alert that ended without an answer falls through
    // to the last line.
    if (answer == kSecondButtonTag) return kAlertSecondButton;
    if (answer == kFirstButtonTag) return kAlertFirstButton;
    return kAlertOtherEnd;
}

}  // namespace

int AlertPanelWithMsg(const std::string& messageKey, const std::string& informativeText,
                      const std::string& firstButtonKey, const std::optional<std::string>& secondButtonKey,
                      ui::AlertStyle style, const std::optional<std::string>& titleKey, ui::AlertRequest* alert) {
    ui::AlertRequest made;
    // A caller's request is changed in place: texts are overwritten, but buttons are appended
    // behind those it already holds, and without a title key it keeps its own title.
    ui::AlertRequest& request = alert ? *alert : made;
    request.style = style;
    if (titleKey) request.windowTitle = Utility::localizedText(*titleKey);
    request.message = Utility::localizedText(messageKey);
    request.informativeText = informativeText;
    request.buttons.push_back({Utility::localizedText(firstButtonKey), kFirstButtonTag});
    if (secondButtonKey) request.buttons.push_back({Utility::localizedText(*secondButtonKey), kSecondButtonTag});
    std::optional<int> answer;
    // The lambda writes to locals by reference and the answer is read right after, so this call
    // must not return before the alert has ended.
    ui::RunOnMainThread([&] {
        // The alert itself is put in front at the modal-panel level when it runs.
        ui::ActivateApplication();
        answer = ui::RunAlert(request);
    });
    return ResultFor(answer);
}

int AlertPanel(const std::string& messageKey, const std::optional<std::string>& informativeKey,
               const std::string& firstButtonKey, const std::optional<std::string>& secondButtonKey,
               ui::AlertStyle style, const std::optional<std::string>& titleKey, ui::AlertRequest* alert) {
    const std::string informativeText =
        informativeKey && !informativeKey->empty() ? Utility::localizedText(*informativeKey) : "";
    return AlertPanelWithMsg(messageKey, informativeText, firstButtonKey, secondButtonKey, style, titleKey, alert);
}
