// A bare Qt window of the player's size, place and skin colour: the yardstick for how fast
// the player gets on screen. With --menu it also has a one-item menu bar, so that it pays
// for the font set-up that any window with text pays.
#include <QApplication>
#include <QMenuBar>
#include <QPalette>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, QColor(11, 5, 255));
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    window.setFixedSize(390, 256);
    window.move(587, 135);
    if (app.arguments().contains(QStringLiteral("--menu"))) {
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *menuBar = new QMenuBar;
        menuBar->addMenu(QStringLiteral("&File"));
        layout->setMenuBar(menuBar);
    }
    window.show();
    return app.exec();
}
