#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>

class QLabel;
class QProgressBar;

// A small window that shows the updater download's progress: the share received
// when the server gave the length, else a busy bar. Closing it stops the update.
class UpdateProgressWindow : public QWidget {
public:
    // closed: called once when the user closes the window.
    explicit UpdateProgressWindow(std::function<void()> closed);

    void showProgress(std::uint64_t received, long long expected);
    // Closes the window without calling closed (the download has ended).
    void dismiss();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::function<void()> _closed;
    bool _dismissed = false;
    QLabel* _message;
    QProgressBar* _bar;
};
