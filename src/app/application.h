#pragma once

#include "core/version.h"
#include "media/layerprovider.h"

#include <QApplication>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class MprisService;
class SleepGuard;

// The application object: the program's title, the three windows (created in order,
// destroyed in reverse order at exit), and the one place that catches every error that
// escapes an event handler -- whatever dispatched it -- and shows it in the error box.
class TApplication : public QApplication, public MediaLayerProvider {
    Q_OBJECT
public:
    TApplication(int &argc, char **argv);
    ~TApplication() override;

    // The media layer of every media player component in the program.
    std::unique_ptr<media::MediaLayer> createMediaLayer() override;

    void setTitle(const QString &title);
    QString title() const { return m_title; }

    // Creates a window, keeps it, stores it in its global and makes the first one the
    // main window: closing the main window ends the program, closing another only hides it.
    template <class T>
    void createForm(T *&global)
    {
        global = nullptr;
        auto form = std::make_unique<T>();
        adopt(form.get(), [&global] { global = nullptr; });
        global = form.release();
    }

    // Shows the main window, puts the player on the session bus for the desktop's media
    // controls (when there is a bus) and runs the event loop; returns the exit code.
    int run();

    // Destroys the windows in reverse order of creation, each hidden first.
    void destroyForms();

    bool notify(QObject *receiver, QEvent *event) override;

    // A failure while the windows are created: a box that names the kind of error, the
    // program and the message. Returns the exit code the program ends with.
    int startupError(const std::exception &error);

    // Shows the error box for a message: the text rule, the title as caption, the error
    // icon and one OK button, modal for the whole program; afterwards the window that was
    // active before is active again.
    void showErrorBox(const QString &message);

private:
    void adopt(QWidget *form, std::function<void()> clearGlobal);
    void handleException();

    struct Owned {
        std::unique_ptr<QWidget> form;
        std::function<void()> clearGlobal;
    };
    QString m_title;
    std::vector<Owned> m_forms;
    std::unique_ptr<MprisService> m_mediaControls;
    std::unique_ptr<SleepGuard> m_sleepGuard;
};

// The version record's facts, as the desktop is told them.
namespace versioninfo {
inline constexpr auto CompanyName = "Zarvik";
inline constexpr auto ProductName = "ToNeKaStEeL " TK_VERSION_MAJOR;
inline constexpr auto FileVersion = TK_VERSION;
} // namespace versioninfo
