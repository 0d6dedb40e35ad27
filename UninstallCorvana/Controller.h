#pragma once

#include <memory>

class QProgressBar;
class QWidget;
namespace Ui {
class UninstallWindow;
}

// The uninstaller's one object, made with its window layout. Its window only
// shows that work is in progress: it waits for the launcher to end, removes what
// the install record names, and ends the application on every way out.
class Controller {
public:
    Controller();  // loads the window layout; the window stays hidden
    ~Controller();
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    // The start-up sequence, before the event loop runs: in interactive mode
    // refuses while the launcher runs and asks for confirmation, then shows the
    // window and schedules the first look for the launcher.
    void awakeFromNib();
    // Look number attempt (from 1): waits another second while the launcher
    // runs (at most 10 looks), then deletes and ends the application.
    void tryExecute(int attempt);
    // Performs the deletions; true when everything it attempted succeeded.
    bool execute();

private:
    void scheduleTryExecute(int attempt);
    void giveUp();

    std::unique_ptr<QWidget> mMainWindow;
    std::unique_ptr<Ui::UninstallWindow> mLayout;
    QProgressBar* mProgressBar = nullptr;  // an outlet of the layout
};
