#pragma once

#include <string>

// The installer's modal alerts. Each one waits until it is dismissed.

// One "OK" button; informational look.
void ShowMessage(const std::string& text);
// One "OK" button; critical look.
void ShowErrorMessage(const std::string& text);
// Asks whether to start the launcher now: true when the user answers yes.
bool ConfirmLaunch(const std::string& question);
