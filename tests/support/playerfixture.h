#pragma once

#include <QPoint>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QFileDialog;
class QObject;
class QWidget;
class QWindow;

// The program's three windows, created as the program creates them, for component tests
// that run on Qt's offscreen platform. The test program's main() must make a TApplication.
class PlayerFixture {
public:
    PlayerFixture();
    ~PlayerFixture();
    PlayerFixture(const PlayerFixture &) = delete;
    PlayerFixture &operator=(const PlayerFixture &) = delete;

    // The player window's native window and a point in its client area (the area under
    // the menu bar), in that window's coordinates.
    static QWindow *window();
    static QPoint clientPoint(int x, int y);

    static void click(int x, int y);
    static void doubleClick(int x, int y);
    static Qt::CursorShape cursorAt(int x, int y);
};

// Calls `handle` once with the next file dialog to come on screen, from within the dialog's
// own event loop: it is the application's modal widget while it runs. Stops looking when
// `context` goes.
void whenFileDialogShown(QObject *context, std::function<void(QFileDialog *)> handle);

// Collects the error boxes shown while it lives, answering each with OK.
class ErrorBoxWatcher {
public:
    ErrorBoxWatcher();
    ~ErrorBoxWatcher();
    QStringList texts() const;
    QStringList captions() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// Runs a test class under the program's own application object.
#define TK_APP_TEST_MAIN(TestClass)                                                                \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        TApplication app(argc, argv);                                                              \
        app.setTitle(QStringLiteral("ToNeKaStEeL"));                                               \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        TestClass tc;                                                                              \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }
