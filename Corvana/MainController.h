#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "ui/WindowController.h"
#include "ui_Main.h"

class ExButton;

// The outcome of one press of the start button. The downloader's own codes
// (2, 3, 4, 7) are taken over after the transfer.
enum DownloadStatus : std::int32_t {
    kDownloadStatusNone = 0,    // nothing done, or the download was aborted
    kDownloadStatusOpened = 1,  // the client was installed and opened
    kDownloadStatusInstallFailed = 6,
    kDownloadStatusOpenFailed = 7,
};

// The launcher's main window ("Main" layout): its texts, colours and links, and
// the start button's job, which downloads the remote-support client's package,
// installs the client into the user's home folder and opens it.
//
// The job runs on a detached thread of its own. That thread touches the window
// only through steps handed to the main thread, which it waits for, and only
// while the controller lives; it shares nothing with the main thread but the
// cancel flag.
class MainController : public ui::WindowController, public std::enable_shared_from_this<MainController> {
public:
    static std::shared_ptr<MainController> Create();
    ~MainController() override;

    void onOpenURL(const ExButton& sender);
    void onDownload();
    void onDownloadCancel() {}
    bool isActiveRemoteSupport() const;
    void download();
    void downloadFinished(std::int32_t status);

    // The controls of the layout.
    Ui::Main& outlets() { return _outlets; }

    struct CreateTag;
    explicit MainController(const CreateTag&);

protected:
    std::unique_ptr<QWidget> loadWindow() override;
    void windowDidLoad() override;
    bool windowShouldClose() override;
    void windowWillClose() override;

private:
    class Job;

    void connectActions();
    void applyLayoutTexts();
    void applyLinks();
    void fitWindowToTexts();
    void reserveRoomForStatusTexts(int contentWidth);
    void setStatusLine(const std::string& text, const QColor& colour);
    void setStatusText(const std::string& text);
    void showProgress(std::uint64_t received, long long expected);
    void hideProgress();

    static void threadproc(std::weak_ptr<MainController> controller, std::shared_ptr<const std::atomic<bool>> cancel);

    std::shared_ptr<std::atomic<bool>> _isCancel = std::make_shared<std::atomic<bool>>(false);
    Ui::Main _outlets{};
};
