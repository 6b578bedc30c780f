#pragma once

#include "ui_music.h"

#include <QMainWindow>

class QTimer;
class TOpenDialog;

// The player window. Its components are declared in music.ui and are public fields, as
// the options window sets their properties directly; this class only adds the
// non-visual components and the window's event handlers.
class TForm1 : public QMainWindow, public Ui::TForm1 {
    Q_OBJECT
public:
    enum class BorderStyle { None, Single };

    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

    TOpenDialog *OpenDialog1 = nullptr;
    QTimer *Timer1 = nullptr;

    BorderStyle borderStyle() const { return m_borderStyle; }
    // Rebuilds the native window with the new frame at the same outer rectangle.
    void setBorderStyle(BorderStyle style);

    // Opens a path as if it had been confirmed in the open-file dialog: the dialog's file
    // name takes it (so the status poll shows it) and the media player opens it.
    void openPath(const QString &path);

    // Event handlers.
    void Afsluiten1Click();
    void openen1Click();
    void Button1Click();
    void Button2Click();
    void ZarvikMediaPlayer101Click();
    void Image1Click();
    void Image2Click();
    void Opties1Click();
    void playomleidingnormaalClick();
    void stopomleidingnormaalClick();
    void Timer1Timer();
    void Image4Click();

protected:
    // A file dropped on the window opens as if chosen in the dialog.
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void openFile();
    void addPlayerKeys();

    BorderStyle m_borderStyle = BorderStyle::None;
};
