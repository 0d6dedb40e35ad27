// The launcher's custom controls under Qt's offscreen platform, with the
// pictures of the built launcher bundle.

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QEnterEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <string>

#include "Corvana/ExButton.h"
#include "Corvana/ExFillColorBox.h"
#include "Corvana/ExStartButton.h"
#include "Corvana/ExTextField.h"
#include "platform/Bundle.h"
#include "tests/support/TestSupport.h"
#include "tests/window/WindowTestMain.h"

namespace {

using Picture = ExStartButton::Picture;

// sendEvent delivers before it returns and doesn't take ownership, so the event can live on the
// stack and the caller can check the widget's state on the next line.
void SendEnter(QWidget& widget) {
    QEnterEvent event(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QCoreApplication::sendEvent(&widget, &event);
}

void SendLeave(QWidget& widget) {
    QEvent event(QEvent::Leave);
    QCoreApplication::sendEvent(&widget, &event);
}

// Without an override Qt returns a null pointer. The arrow stands for that case, so a missing hand
// fails the comparison instead of crashing.
Qt::CursorShape OverrideShape() {
    const QCursor* cursor = QGuiApplication::overrideCursor();
    return cursor ? cursor->shape() : Qt::ArrowCursor;
}

}  // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// one it is named after. Helpers stay outside the slots section so that they aren't run as tests.
class ControlsTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the first test, since the controls take their pictures from the main bundle
    // and need its path when they are made.
    void initTestCase() { platform::Bundle::SetMainBundlePathForTesting(testsupport::DistDir() + "/Corvana.app"); }
    void cleanupTestCase() { platform::Bundle::SetMainBundlePathForTesting(std::nullopt); }

    void startButtonTakesThePictureSizeAndShowsTheNormalPicture() {
        ExStartButton button;
        // Nothing has resized the button or put it in a layout, so this size is its own.
        QCOMPARE(button.size(), QSize(280, 64));
        QCOMPARE(button.shownPicture(), Picture::Normal);
        QVERIFY(!button.isEntered());
    }

    // Disabled wins over hover, and hover over normal. The button remembers the pointer while
    // disabled, so enabling it restores the hover picture without a new event.
    void startButtonPictureFollowsItsStateTable() {
        ExStartButton button;
        SendEnter(button);
        QCOMPARE(button.shownPicture(), Picture::Hover);

        button.setEnabled(false);
        QCOMPARE(button.shownPicture(), Picture::Disabled);
        button.setEnabled(true);
        QCOMPARE(button.shownPicture(), Picture::Hover);  // no movement needed

        SendLeave(button);
        QCOMPARE(button.shownPicture(), Picture::Normal);
    }

    // Being entered is a flag, not a count: two entries are undone by one exit, and a further exit
    // changes nothing.
    void twoEntriesWithoutAnExitNeedOneExit() {
        ExStartButton button;
        SendEnter(button);
        SendEnter(button);
        QVERIFY(button.isEntered());
        SendLeave(button);
        QVERIFY(!button.isEntered());
        QCOMPARE(button.shownPicture(), Picture::Normal);
        SendLeave(button);
        QCOMPARE(button.shownPicture(), Picture::Normal);
    }

    void pointerIsFollowedWhileDisabled() {
        ExStartButton button;
        button.setEnabled(false);
        // Unlike in the state table test, the pointer arrives when the button is already disabled,
        // so the entry itself must be noticed in that state.
        SendEnter(button);
        QCOMPARE(button.shownPicture(), Picture::Disabled);
        button.setEnabled(true);
        QCOMPARE(button.shownPicture(), Picture::Hover);
    }

    // The pointer really moved by the window system, not events sent by hand.
    void realPointerMovesAreTrackedEnabledOrNot() {
        QWidget window;
        window.resize(600, 200);
        // The parent window owns the button and deletes it.
        auto* button = new ExStartButton(&window);
        button->move(100, 50);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        button->setEnabled(false);
        // Starts from a known place outside. At (100, 50) and 280 by 64 the button covers x 100 to
        // 379 and y 50 to 113, so (150, 80) is inside and the second move crosses its edge.
        QTest::mouseMove(&window, QPoint(10, 10));
        QTest::mouseMove(&window, QPoint(150, 80));
        // These moves pass through the event loop, so the state is polled instead of read at once.
        QTRY_VERIFY(button->isEntered());
        button->setEnabled(true);
        QCOMPARE(button->shownPicture(), Picture::Hover);
        QTest::mouseMove(&window, QPoint(10, 10));
        QTRY_VERIFY(!button->isEntered());
        QCOMPARE(button->shownPicture(), Picture::Normal);
    }

    void startButtonDrawsOnlyItsPicture() {
        ExStartButton button;
        const QImage normal = button.grab().toImage();
        SendEnter(button);
        const QImage hover = button.grab().toImage();
        // The pointer is still inside, so this also shows that the disabled picture replaces the
        // hover one.
        button.setEnabled(false);
        const QImage disabled = button.grab().toImage();
        QVERIFY(normal != hover);
        QVERIFY(hover != disabled);
        // The picture's own pixels, not a bezel: the corner is the white around
        // the rounded shape, the middle is the green of the button.
        QCOMPARE(normal.pixelColor(0, 0), QColor(Qt::white));
        const QColor middle = normal.pixelColor(20, 32);
        // A margin instead of an exact colour, so that small changes to the artwork don't break
        // the test.
        QVERIFY2(middle.green() > middle.red() + 40, qPrintable(middle.name()));
    }

    void clickOnTheStartButtonReachesItsAction() {
        ExStartButton button;
        QSignalSpy clicked(&button, &QAbstractButton::clicked);
        // The centre of the 280 by 64 picture. The second click lands on the same spot, so only
        // the disabled state can keep the count at one.
        QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(140, 32));
        QCOMPARE(clicked.count(), 1);
        button.setEnabled(false);
        QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(140, 32));
        QCOMPARE(clicked.count(), 1);
    }

    // The focus ring is part of each picture's focused variant, at 1x and 2x:
    // drawn in every state, and only while the button has the keyboard focus.
    void focusedStartButtonShowsTheRingInEveryState() {
        QWidget window;
        window.resize(600, 200);
        auto* button = new ExStartButton(&window);
        // Something else that can hold the focus. Without it the start button could have the focus
        // from the beginning, and there would be no unfocused pictures to compare with.
        auto* other = new QPushButton("other", &window);
        other->move(0, 120);
        button->move(100, 20);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        other->setFocus();
        QTRY_VERIFY(other->hasFocus());
        const QImage normal = button->grab().toImage();
        SendEnter(*button);
        const QImage hover = button->grab().toImage();
        SendLeave(*button);

        // Given as if by the Tab key, since the ring is meant for keyboard focus.
        button->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(button->showsFocusRing());
        const QImage focusedNormal = button->grab().toImage();
        SendEnter(*button);
        const QImage focusedHover = button->grab().toImage();
        QVERIFY(focusedNormal != normal);
        QVERIFY(focusedHover != hover);
        QVERIFY(focusedHover != focusedNormal);
        // The ring lies inside the picture's edge, where the unfocused picture is green.
        const QColor ring =
            focusedNormal.pixelColor(3 * focusedNormal.devicePixelRatio(), 32 * focusedNormal.devicePixelRatio());
        // A grabbed image is measured in device pixels, so the logical point (3, 32) has to be
        // scaled: at a ratio of 2 it is (6, 64).
        const QColor plain = normal.pixelColor(3 * normal.devicePixelRatio(), 32 * normal.devicePixelRatio());
        QVERIFY2(ring.lightness() > plain.lightness() + 60, qPrintable(ring.name() + " over " + plain.name()));

        // Disabled while its job runs, the button keeps the focus and its ring.
        button->setEnabled(false);
        // Qt by itself moves the focus on from a widget that gets disabled, so the button has to
        // hold on to it.
        QVERIFY(button->hasFocus());
        QCOMPARE(button->shownPicture(), Picture::Disabled);
        const QImage focusedDisabled = button->grab().toImage();
        button->setEnabled(true);
        // The button is enabled again first and then loses the focus. Disabling it once more gives
        // the unfocused disabled picture, which must differ from the one grabbed with the ring.
        other->setFocus();
        QTRY_VERIFY(!button->showsFocusRing());
        button->setEnabled(false);
        QVERIFY(button->grab().toImage() != focusedDisabled);
    }

    void everyFocusPictureIsThereAtBothSizesInBothLanguages() {
        for (const char* language : {"en", "ja"}) {
            for (const char* state : {"", "_hover", "_disabled"}) {
                for (const char* size : {"", "@2x"}) {
                    const std::string path = testsupport::DistDir() + "/Corvana.app/Contents/Resources/" + language +
                                             ".lproj/button_bg_start" + state + "_focus" + size + ".gif";
                    const QImage picture(QString::fromStdString(path));
                    // An image is null when its file is missing or can't be decoded, so the path
                    // is put in the message.
                    QVERIFY2(!picture.isNull(), path.c_str());
                    QCOMPARE(picture.size(), std::string(size).empty() ? QSize(280, 64) : QSize(560, 128));
                }
            }
        }
    }

    void spaceAndReturnPressTheFocusedStartButton_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("presses");
        QTest::newRow("space") << int(Qt::Key_Space) << 0 << 1;
        QTest::newRow("return") << int(Qt::Key_Return) << 0 << 1;
        // Qt reports the keypad's Enter with a modifier of its own. It has to count as a press,
        // while Control with Return must not.
        QTest::newRow("keypad enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << 1;
        QTest::newRow("enter") << int(Qt::Key_Enter) << 0 << 1;
        QTest::newRow("control-return") << int(Qt::Key_Return) << int(Qt::ControlModifier) << 0;
        QTest::newRow("letter") << int(Qt::Key_S) << 0 << 0;
    }

    void spaceAndReturnPressTheFocusedStartButton() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, presses);
        ExStartButton button;
        button.show();
        QVERIFY(QTest::qWaitForWindowActive(&button));
        button.setFocus();
        QSignalSpy clicked(&button, &QAbstractButton::clicked);
        QTest::keyClick(&button, static_cast<Qt::Key>(key), static_cast<Qt::KeyboardModifiers>(modifiers));
        // Passes as soon as the count fits, which for zero presses is at once. The wait and the
        // second comparison catch a click that comes late or twice.
        QTRY_COMPARE(clicked.count(), presses);
        QTest::qWait(200);
        QCOMPARE(clicked.count(), presses);
        // The same key on the disabled button must add nothing, whatever the row expects when it
        // is enabled.
        button.setEnabled(false);
        QTest::keyClick(&button, static_cast<Qt::Key>(key), static_cast<Qt::KeyboardModifiers>(modifiers));
        QTest::qWait(200);
        QCOMPARE(clicked.count(), presses);
    }

    void bothButtonsShowThePointingHandEnabledOrNot() {
        ExStartButton start;
        ExButton link;
        // The two classes differ, so the casts give the list one pointer type.
        for (QWidget* button : {static_cast<QWidget*>(&start), static_cast<QWidget*>(&link)}) {
            QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);
            button->setEnabled(false);
            SendEnter(*button);
            // While the button is disabled and entered, the hand comes from the application's
            // override cursor.
            QCOMPARE(OverrideShape(), Qt::PointingHandCursor);
            button->setEnabled(true);  // its own cursor shows again
            // An override applies to the whole application and overrides stack up. A null pointer
            // here proves that each one set was also taken off.
            QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
            // The pointer hasn't left, so disabling must bring the hand back without another
            // entry.
            button->setEnabled(false);
            QCOMPARE(OverrideShape(), Qt::PointingHandCursor);
            SendLeave(*button);
            QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
        }
    }

    void linkButtonKeepsItsUrl() {
        ExButton link;
        // Starts empty; a later address replaces the earlier one.
        QCOMPARE(link.url(), QString(""));
        link.setUrl("https://one.example/");
        link.setUrl("https://two.example/");
        QCOMPARE(link.url(), QString("https://two.example/"));
    }

    void fillBoxIsAFlatFillWhateverItsBorderSays() {
        ExFillColorBox box;
        box.resize(40, 30);
        // Until a colour is set, the box has the palette's window colour and blends into its
        // surroundings.
        QCOMPARE(box.color(), QApplication::palette().color(QPalette::Window));
        box.setColor(QColor::fromRgbF(0.8f, 1.0f, 0.8f));
        const QImage plain = box.grab().toImage();
        QCOMPARE(plain.pixelColor(0, 0), QColor::fromRgbF(0.8f, 1.0f, 0.8f));
        // The last pixel of a 40 by 30 box. A frame or bevel would show first at the two opposite
        // corners compared here.
        QCOMPARE(plain.pixelColor(39, 29), QColor::fromRgbF(0.8f, 1.0f, 0.8f));
        box.setBorder(true);
        QVERIFY(box.border());
        // The border setting is stored and can be read back, but it must not change a single
        // pixel.
        QCOMPARE(box.grab().toImage(), plain);
    }

    void textFieldHandlesTheFourShortcuts_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("textAfter");
        QTest::addColumn<QString>("selectedAfter");
        QTest::addColumn<QString>("clipboardAfter");
        // The field starts with "hello" and its last three letters selected;
        // the clipboard holds "clip".
        const int control = Qt::ControlModifier;
        // Cutting "llo" leaves "he" and puts the cut letters on the clipboard. Pasting below
        // replaces the selection instead: "he" and "clip" make "heclip".
        QTest::newRow("control-x cuts") << int(Qt::Key_X) << control << QString("he") << QString("") << QString("llo");
        QTest::newRow("control-c copies")
            << int(Qt::Key_C) << control << QString("hello") << QString("llo") << QString("llo");
        QTest::newRow("control-v pastes")
            << int(Qt::Key_V) << control << QString("heclip") << QString("") << QString("clip");
        QTest::newRow("control-a selects all")
            << int(Qt::Key_A) << control << QString("hello") << QString("hello") << QString("clip");
    }

    void textFieldHandlesTheFourShortcuts() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, textAfter);
        QFETCH(QString, selectedAfter);
        QFETCH(QString, clipboardAfter);
        const auto after = PressInField<ExTextField>(key, modifiers);
        QCOMPARE(after.text, textAfter);
        QCOMPARE(after.selected, selectedAfter);
        QCOMPARE(after.clipboard, clipboardAfter);
    }

    // With any further modifier, or another key, the field acts as an ordinary one.
    void textFieldLeavesOtherKeysToTheOrdinaryField_data() {
        // No expected texts here: the plain QLineEdit, given the same key, supplies them.
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        const int control = Qt::ControlModifier;
        QTest::newRow("control-shift-a") << int(Qt::Key_A) << int(control | Qt::ShiftModifier);
        QTest::newRow("control-alt-c") << int(Qt::Key_C) << int(control | Qt::AltModifier);
        QTest::newRow("control-meta-x") << int(Qt::Key_X) << int(control | Qt::MetaModifier);
        QTest::newRow("control-keypad-v") << int(Qt::Key_V) << int(control | Qt::KeypadModifier);
        QTest::newRow("control-b") << int(Qt::Key_B) << control;
        QTest::newRow("plain x") << int(Qt::Key_X) << 0;
    }

    void textFieldLeavesOtherKeysToTheOrdinaryField() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        const auto field = PressInField<ExTextField>(key, modifiers);
        const auto ordinary = PressInField<QLineEdit>(key, modifiers);
        QCOMPARE(field.text, ordinary.text);
        QCOMPARE(field.selected, ordinary.selected);
        // Compared with the starting text, not with the other field: none of these keys may touch
        // the clipboard.
        QCOMPARE(field.clipboard, QString("clip"));
    }

private:
    // A copy of the state, taken while the field still exists.
    struct FieldState {
        QString text;
        QString selected;
        QString clipboard;
    };

    // A template, so that ExTextField and QLineEdit go through identical steps. The clipboard
    // belongs to the whole application and outlives the field, so it is set anew on each call and
    // no row sees what an earlier one left.
    template <typename Field>
    static FieldState PressInField(int key, int modifiers) {
        Field field;
        field.setText("hello");
        // From position 2, three letters long: the "llo" of "hello".
        field.setSelection(2, 3);
        QApplication::clipboard()->setText("clip");
        QTest::keyClick(&field, static_cast<Qt::Key>(key), static_cast<Qt::KeyboardModifiers>(modifiers));
        return {field.text(), field.selectedText(), QApplication::clipboard()->text()};
    }
};

// The class has Q_OBJECT in a source file, so its moc output is included at the end, where the
// class is already defined.
CORVANA_WINDOW_TEST_MAIN(ControlsTest)
#include "ControlsTest.moc"
