/*
 * Runs the launcher's main window and the job behind its start button. windowDidLoad() fills the
 * layout and sizes the window to its texts; a press reaches download(), which starts a detached
 * thread carrying a Job. The Job downloads the package, installs it, opens the installed client
 * and hands its result to downloadFinished() on the main thread, which enables the button again.
 * The thread holds the controller only weakly and shares the cancel flag with it, so the
 * controller can be destroyed while a job is still running.
 */
#include "Corvana/MainController.h"

#include <QApplication>
#include <QProgressBar>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QUrl>

#include <algorithm>
#include <functional>
#include <optional>
#include <system_error>
#include <thread>

#include "Common/InstallApplication.h"
#include "Common/SupportCheck.h"
#include "Common/SystemHelpers.h"
#include "Corvana/AlertPanel.h"
#include "Corvana/Downloader.h"
#include "Corvana/ExButton.h"
#include "Corvana/ExFillColorBox.h"
#include "Corvana/ExStartButton.h"
#include "Corvana/MainWindowAccessibility.h"
#include "Corvana/SystemFont.h"
#include "Corvana/Utility.h"
#include "platform/Bundle.h"
#include "platform/Exception.h"
#include "platform/Log.h"
#include "platform/Plist.h"
#include "platform/Workspace.h"
#include "ui/Application.h"
#include "ui/MainThread.h"

namespace {

constexpr const char* kClientProcessName = "VelquinClient";
constexpr int kWindowWidth = 640;
const QColor kMainPanelColour = QColor::fromRgbF(0.8f, 1.0f, 0.8f, 1.0f);
// The red of the caution and the failure texts: dark enough to read at 6:1 on
// the white background (the pure red of the screen reaches only 4:1).
const QColor kCautionRed(0xC8, 0x00, 0x00);

QString QText(const std::string& key) { return QString::fromStdString(Utility::localizedText(key)); }

}  // namespace

// One run of the start button's job, on its own thread: the steps that touch
// the window are handed to the main thread and waited for, and are skipped once
// the controller has gone (the window closed and the application is ending).
class MainController::Job {
public:
    Job(std::weak_ptr<MainController> controller, std::shared_ptr<const std::atomic<bool>> cancel)
        : controller_(std::move(controller)), cancel_(std::move(cancel)) {}

    // However the work ends, by a return or by an exception, control reaches finish(), without
    // which the start button would stay disabled.
    void run() {
        auto downloader = Downloader::Create();
        std::int32_t status = kDownloadStatusNone;
        try {
            status = downloadAndInstall(*downloader);
        } catch (const platform::Exception& exception) {
            platform::LogFormat("exception %@", exception.reason());
            // status_ is the last code recorded: none if the exception came before the transfer
            // ended, otherwise what the downloader reported.
            status = status_;
        } catch (const std::exception& exception) {
            // Anything else would end the whole launcher from this thread.
            platform::LogFormat("unexpected exception %@: the job ends as a failed installation", exception.what());
            status = kDownloadStatusInstallFailed;
        } catch (...) {
            platform::Log("unexpected exception of an unknown type: the job ends as a failed installation");
            status = kDownloadStatusInstallFailed;
        }
        finish(downloader, status);
    }

private:
    std::int32_t downloadAndInstall(Downloader& downloader) {
        downloader.clear();
        downloader.setTimeout(Utility::requestTimeout());
        // A missing setting becomes an empty address; the transfer is still tried, and
        // logDownloadFailure() tells the two cases apart by it.
        const std::string url = Utility::pathRemoteSupportURL().value_or("");
        downloader.setURL(url);
        followProgress(downloader);
        download(downloader);
        status_ = downloader.statusRS();
        // The window has closed: what the download wrote goes with the downloader.
        if (*cancel_) return status_;
        if (!downloader.result()) {
            logDownloadFailure(url);
            onMain([](MainController& controller) { controller.setStatusText(""); });
            return status_;
        }
        // The package has served its purpose once it is installed (or could not
        // be, whatever ended the installation): it goes, folder and all, here.
        const std::unique_ptr<SignedDownload> package = downloader.takeDownloaded();
        if (!package || !package->file()) return kDownloadStatusInstallFailed;
        // The descriptor comes from package, which has to stay in scope until this call returns;
        // releasing it earlier would take the file away during the installation.
        status_ = installAndOpen(*package->file(), package->checkedFile());
        return status_;
    }

    void followProgress(Downloader& downloader) {
        onMain([](MainController& controller) { controller.showProgress(0, -1); });
        // Each posted step locks the weak pointer anew on the main thread, because the controller
        // may have gone since the report was made.
        downloader.setProgressHandler([controller = controller_](std::uint64_t received, long long expected) {
            ui::PostToMainThread([controller, received, expected] {
                if (const auto alive = controller.lock()) alive->showProgress(received, expected);
            });
        });
    }

    void download(Downloader& downloader) {
        // Waits in short turns rather than once for the whole transfer, so that the cancel flag is
        // read again between them; a single long wait would notice a closed window only at the
        // end.
        if (downloader.asyncDownload()) {
            while (!*cancel_ && !downloader.waitForResponse(1.0)) {
            }
        }
        if (*cancel_) downloader.abort();
        // The handler goes before the bar is hidden: a report made afterwards would show the bar
        // again through showProgress().
        downloader.setProgressHandler(nullptr);
        onMain([](MainController& controller) { controller.hideProgress(); });
    }

    void logDownloadFailure(const std::string& url) const {
        if (*cancel_) return;
        if (url.empty()) {
            platform::Log("the client package cannot be downloaded: the setting RemoteSupportURL is missing");
        } else {
            platform::LogFormat("the client package could not be downloaded from %@ (status %d)", url, status_);
        }
    }

    // checkedFile: the package as its signature check read it, installed in place
    // of whatever the path names by now.
    std::int32_t installAndOpen(const std::string& package, std::optional<int> checkedFile) {
        std::optional<std::string> applicationPath;
        std::optional<std::string> conflictPath;
        const InstallResult result =
            InstallApplication(package, false, &applicationPath, &conflictPath, std::nullopt, checkedFile);
        if (result != InstallResult::Installed) {
            reportInstallFailure(result, conflictPath.value_or(""));
            platform::LogFormat("the client could not be installed from %@ (code %d)", package,
                                static_cast<int>(result));
            return kDownloadStatusInstallFailed;
        }
        // An installation that names no application and a failed start both end as
        // kDownloadStatusOpenFailed: the installer has reported success by then, so neither counts
        // as an installation failure.
        if (applicationPath && platform::OpenFile(*applicationPath)) {
            return kDownloadStatusOpened;
        }
        platform::Log("リモートサポートの起動に失敗しました。");
        onMain([](MainController& controller) { controller.setStatusText(""); });
        return kDownloadStatusOpenFailed;
    }

    void reportInstallFailure(InstallResult result, const std::string& conflictPath) {
        const char* key = nullptr;
        if (result == InstallResult::FileInTheWay) key = "CreateDirectoryFailedBecauseFileofSameNameExist";
        if (result == InstallResult::CannotReplace) key = "NotWritableDirecotyOrFileExist";
        // Only two results have an alert of their own; for the others the failure text set by
        // downloadFinished() is all the window shows.
        if (key == nullptr) return;
        const std::string format = localizedString("Localizable", key).value_or(key);
        const std::string message = platform::Format(format, conflictPath);
        // message can be captured by reference because onMain() returns only after the step has
        // run or been skipped.
        onMain([&message](MainController& controller) {
            controller.setStatusText("");
            AlertPanel(message, "", "OK", std::nullopt, ui::AlertStyle::Critical, "CommonTitle");
        });
    }

    // Takes run()'s own pointer by reference so that the reset really lets go of it, before the
    // button is enabled and another job can start.
    void finish(std::shared_ptr<Downloader>& downloader, std::int32_t status) {
        downloader.reset();
        try {
            onMain([status](MainController& controller) { controller.downloadFinished(status); });
        } catch (...) {
            platform::Log("the end of the download could not be shown");
        }
    }

    // The weak pointer is locked inside the step, on the main thread, and the strong one lasts
    // only for that step. Capturing by reference relies on RunOnMainThread() waiting.
    void onMain(const std::function<void(MainController&)>& step) const {
        ui::RunOnMainThread([&] {
            if (const auto controller = controller_.lock()) step(*controller);
        });
    }

    std::weak_ptr<MainController> controller_;
    std::shared_ptr<const std::atomic<bool>> cancel_;
    std::int32_t status_ = kDownloadStatusNone;
};

// Defined only here, so code elsewhere cannot make the tag and has to go through Create(); the
// constructor itself must be public for std::make_shared. Shared ownership matters because
// download() uses weak_from_this(), which is empty for an object that no shared_ptr owns.
struct MainController::CreateTag {};

std::shared_ptr<MainController> MainController::Create() { return std::make_shared<MainController>(CreateTag{}); }

MainController::MainController(const CreateTag&) { *_isCancel = false; }

MainController::~MainController() = default;

std::unique_ptr<QWidget> MainController::loadWindow() {
    auto window = std::make_unique<QWidget>();
    _outlets.setupUi(window.get());
    return window;
}

// The order counts: the texts, the fonts and the hidden bar's reserved space must be set before
// fitWindowToTexts() measures the content.
void MainController::windowDidLoad() {
    becomeWindowDelegate();
    window().setWindowTitle(QText("MainMsgTitle"));
    _outlets._boxBase->setColor(Qt::white);
    _outlets._boxMain->setColor(kMainPanelColour);
    applyLayoutTexts();
    applyLinks();
    connectActions();
    hideProgress();
    PrepareMainWindowForAssistiveTechnology(_outlets);
    fitWindowToTexts();
    ui::ActivateWindow(window());
    fitWindowToTexts();
}

void MainController::applyLayoutTexts() {
    _outlets._msgMain->setText(QText("MainMsgMain"));
    _outlets._msgSub->setText(QText("MainMsgSub"));
    _outlets._msgAbout->setText(QText("MainMsgAbout"));
    _outlets._msgAbout->setFont(SystemFontOfSize(18));
    _outlets._msgCaution->setText(QText("MainMsgCaution"));
    QPalette caution = _outlets._msgCaution->palette();
    caution.setColor(QPalette::WindowText, kCautionRed);
    _outlets._msgCaution->setPalette(caution);
    _outlets._msgCaution->setFont(SystemFontOfSize(18));
    for (QLabel* label :
         {_outlets._msgMain, _outlets._msgSub, _outlets._msgAbout, _outlets._msgCaution, _outlets._msgDownload}) {
        label->setTextFormat(Qt::PlainText);
    }
    _outlets._ostrel->setText(QText("MainLinkOstrel"));
    _outlets._kelvra->setText(QText("MainLinkKelvra"));
}

void MainController::applyLinks() {
    // A missing resource or key gives an empty address, and onOpenURL() ignores a press on such a
    // link.
    const auto settings = platform::Bundle::Main().dictionaryResource("Settings");
    const auto url = [&](const char* key) {
        const auto value = settings ? platform::StringForKey(*settings, key) : std::nullopt;
        return QString::fromStdString(value.value_or(""));
    };
    _outlets._ostrel->setUrl(url("LinkOstrel"));
    _outlets._kelvra->setUrl(url("LinkKelvra"));
}

void MainController::connectActions() {
    for (ExButton* link : {_outlets._ostrel, _outlets._kelvra}) {
        QObject::connect(link, &QAbstractButton::clicked, link, [this, link] { onOpenURL(*link); });
    }
    QObject::connect(_outlets._download, &QAbstractButton::clicked, _outlets._download, [this] { onDownload(); });
}

// The texts wrap at a fixed width, never wider than the screen. The window is
// as tall as they need in the language and at the scale in use, and centred on
// its screen; where the screen is too small for that, the window takes the
// screen's height and the content scrolls, so that no text is ever cut off.
// Fitted again once shown, when the window's frame is known.
void MainController::fitWindowToTexts() {
    QWidget& shown = window();
    const QScreen* screen = shown.screen();
    const QRect frame = shown.frameGeometry();
    const QRect inner = shown.geometry();
    // What the frame adds around the content, subtracted because setFixedSize() below sizes the
    // content alone. With 1280 by 720 available and a frame adding 2 by 30, room is 1278 by 690:
    // the width stays 640, and texts needing 900 give a height of 690 with the scroll bar on.
    const QSize decoration(frame.width() - inner.width(), frame.height() - inner.height());
    const std::optional<QSize> room =
        screen ? std::make_optional(screen->availableGeometry().size() - decoration) : std::nullopt;
    const int width = room ? std::min(kWindowWidth, room->width()) : kWindowWidth;
    const QWidget& content = *_outlets._boxBase;
    // Comes before heightForWidth(), since the status line's minimum height is part of what is
    // measured.
    reserveRoomForStatusTexts(width);
    int needed = content.heightForWidth(width);
    if (room && needed > room->height()) {
        // The content scrolls, beside the scroll bar.
        reserveRoomForStatusTexts(width - _outlets._scroll->verticalScrollBar()->sizeHint().width());
        needed = content.heightForWidth(width);
    }
    // heightForWidth() answers -1 when the height does not depend on the width; the size hint
    // stands in then.
    const int tall = needed > 0 ? needed : content.sizeHint().height();
    const int height = room ? std::min(tall, room->height()) : tall;
    // Decided here rather than by the scroll area, which keeps a bar it once showed.
    _outlets._scroll->setVerticalScrollBarPolicy(height < tall ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    shown.setFixedSize(width, height);
    if (screen) {
        QRect placed = shown.frameGeometry();
        placed.moveCenter(screen->availableGeometry().center());
        shown.move(placed.topLeft());
    }
}

// The status line keeps the room of the tallest of its texts at the width
// given, so that none is cut off when it comes and the window keeps its size.
void MainController::reserveRoomForStatusTexts(int contentWidth) {
    QLabel& status = *_outlets._msgDownload;
    const QMargins margins = _outlets.baseLayout->contentsMargins();
    // The height of 0 does not limit the result: boundingRect() returns what the wrapped text
    // needs, even beyond the rectangle. With a content width of 640 and side margins of 20 the
    // texts wrap at 600.
    const QRect line(0, 0, contentWidth - margins.left() - margins.right(), 0);
    int tallest = 0;
    // These are the texts that download() and downloadFinished() put there; a new one has to be
    // added here too, or it may be cut off.
    for (const char* key : {"MainMsgDownloadWait", "MainMsgDownloadSuccess", "MainMsgDownloadFailed"}) {
        const QRect drawn = status.fontMetrics().boundingRect(line, Qt::AlignCenter | Qt::TextWordWrap, QText(key));
        tallest = std::max(tallest, drawn.height());
    }
    status.setMinimumHeight(tallest);
}

void MainController::onOpenURL(const ExButton& sender) {
    if (!sender.url().isEmpty()) platform::OpenURL(QUrl(sender.url()).toString().toStdString());
}

void MainController::onDownload() { download(); }

bool MainController::isActiveRemoteSupport() const { return IsProcessRunning(kClientProcessName); }

// Must run on the main thread, as it touches the window. Once a job starts, the button stays
// disabled until downloadFinished(), which keeps a second press from starting another job beside
// the first.
void MainController::download() {
    if (isActiveRemoteSupport()) {
        _outlets._download->setEnabled(false);
        AlertPanel("RemoteSupportIsAlreadyRunning", std::nullopt, "OK", std::nullopt, ui::AlertStyle::Informational,
                   "CommonTitle");
        _outlets._download->setEnabled(true);
        return;
    }
    platform::Log("ダウンロードを開始します");
    setStatusLine(Utility::localizedText("MainMsgDownloadWait"), Qt::black);
    _outlets._download->setEnabled(false);
    try {
        std::thread(&MainController::threadproc, weak_from_this(), _isCancel).detach();
    } catch (const std::system_error& error) {
        platform::LogFormat("the download thread could not be started: %@", error.what());
        // No job exists to report back, so the button is enabled again from here.
        downloadFinished(kDownloadStatusNone);
    }
}

void MainController::threadproc(std::weak_ptr<MainController> controller,
                                std::shared_ptr<const std::atomic<bool>> cancel) {
    Job(std::move(controller), std::move(cancel)).run();
}

void MainController::downloadFinished(std::int32_t status) {
    _outlets._download->setEnabled(true);
    switch (status) {
        case kDownloadStatusOpened:
            setStatusLine(Utility::localizedText("MainMsgDownloadSuccess"), Qt::black);
            miniaturize();
            break;
        case Downloader::kStatusNotFound:
        case Downloader::kStatusTransferFailed:
        case Downloader::kStatusFileMissing:
        case kDownloadStatusInstallFailed:
        case kDownloadStatusOpenFailed:
            setStatusLine(Utility::localizedText("MainMsgDownloadFailed"), kCautionRed);
            break;
        default: break;
    }
}

// Raises the flag before the window goes: a job waiting in Job::download() sees it at its next
// turn, aborts the transfer and skips the installation. A job already installing does not look at
// it again.
bool MainController::windowShouldClose() {
    *_isCancel = true;
    return true;
}

void MainController::windowWillClose() { ui::Terminate(); }

// The colour is set with each text because the palette outlasts it: the waiting text after a
// failure would otherwise still be red.
void MainController::setStatusLine(const std::string& text, const QColor& colour) {
    QPalette palette = _outlets._msgDownload->palette();
    palette.setColor(QPalette::WindowText, colour);
    _outlets._msgDownload->setPalette(palette);
    setStatusText(text);
}

void MainController::setStatusText(const std::string& text) {
    _outlets._msgDownload->setText(QString::fromStdString(text));
}

void MainController::showProgress(std::uint64_t received, long long expected) {
    QProgressBar& bar = *_outlets._progress;
    if (expected > 0) {
        // The bar counts in thousandths, so that any length fits its int range.
        bar.setRange(0, 1000);
        // Multiplied before dividing, as whole-number division would give 0 until the end:
        // 1,500,000 of 6,000,000 bytes gives 250. Taking the smaller count keeps a transfer longer
        // than announced at 1000.
        bar.setValue(static_cast<int>(std::min<std::uint64_t>(received, expected) * 1000 / expected));
    } else {
        bar.setRange(0, 0);  // busy
    }
    bar.setVisible(true);
}

// The hidden bar keeps its space in the layout, so the texts do not jump and the fitted window
// height stays right when it appears.
void MainController::hideProgress() {
    QSizePolicy policy = _outlets._progress->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    _outlets._progress->setSizePolicy(policy);
    _outlets._progress->setVisible(false);
}
