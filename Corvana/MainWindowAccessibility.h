#pragma once

namespace Ui {
class Main;
}

// What the main window tells assistive technology and how the keyboard moves
// through it: the start button is named by its picture's text and described
// by what it does, the links are described, the progress bar and the status
// line are named, Tab follows the reading order (start button, then the links)
// and the focus starts on the start button. Names that the window does not
// show come from the strings table. Called once the layout's texts are set.
void PrepareMainWindowForAssistiveTechnology(Ui::Main& outlets);
