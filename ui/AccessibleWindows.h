#pragma once

class QWidget;

namespace ui {

// Makes the programs' plain top-level windows known to assistive technology as
// frames named by their titles (Qt would present a plain widget as a filler
// without a name). Installed once by the application object.
void PresentWindowsAsFrames();

// Tells assistive technology that the widget's accessible name changed, so
// that a screen reader speaks a status text that changed where the user's
// focus is not.
void AnnounceNameChange(QWidget& widget);

}  // namespace ui
