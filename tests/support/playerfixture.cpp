#include "support/playerfixture.h"

#include "app/application.h"
#include "forms/globals.h"
#include "forms/music.h"
#include "forms/unit2.h"
#include "forms/unit3.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QWindow>

PlayerFixture::PlayerFixture()
{
    auto *app = qobject_cast<TApplication *>(qApp);
    Q_ASSERT(app);
    app->createForm(Form1);
    app->createForm(Form2);
    app->createForm(Form3);
    QVERIFY2(QTest::qWaitForWindowExposed(Form1), "player window not shown");
}

PlayerFixture::~PlayerFixture()
{
    qobject_cast<TApplication *>(qApp)->destroyForms();
}

QWindow *PlayerFixture::window()
{
    return Form1->windowHandle();
}

QPoint PlayerFixture::clientPoint(int x, int y)
{
    return Form1->centralWidget()->mapTo(Form1, QPoint(x, y));
}

void PlayerFixture::click(int x, int y)
{
    QTest::mouseClick(window(), Qt::LeftButton, Qt::NoModifier, clientPoint(x, y));
}

void PlayerFixture::doubleClick(int x, int y)
{
    // Press, release, then a quick second press and release at the same spot.
    QTest::mouseDClick(window(), Qt::LeftButton, Qt::NoModifier, clientPoint(x, y));
}

Qt::CursorShape PlayerFixture::cursorAt(int x, int y)
{
    QTest::mouseMove(window(), clientPoint(x, y));
    return window()->cursor().shape();
}

void whenFileDialogShown(QObject *context, std::function<void(QFileDialog *)> handle)
{
    // Looks at every turn of the event loop, so that the handler runs at the first turn of
    // the dialog's own: a selection made some milliseconds later may be undone by the dialog,
    // which is still settling on its folder then.
    auto *look = new QTimer(context);
    look->setInterval(0);
    QObject::connect(look, &QTimer::timeout, look, [look, handle = std::move(handle)] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        look->stop();
        look->deleteLater();
        handle(dialog);
    });
    look->start();
}

struct ErrorBoxWatcher::Private {
    QTimer timer;
    QStringList texts;
    QStringList captions;
};

ErrorBoxWatcher::ErrorBoxWatcher()
    : d(std::make_unique<Private>())
{
    d->timer.setInterval(20);
    QObject::connect(&d->timer, &QTimer::timeout, [this] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        d->texts << box->text();
        d->captions << box->windowTitle();
        box->button(QMessageBox::Ok)->click();
    });
    d->timer.start();
}

ErrorBoxWatcher::~ErrorBoxWatcher() = default;

QStringList ErrorBoxWatcher::texts() const
{
    return d->texts;
}

QStringList ErrorBoxWatcher::captions() const
{
    return d->captions;
}
