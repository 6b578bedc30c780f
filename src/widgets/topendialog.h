#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <QFileDialog>
class QWidget;

// The open-file dialog. It lists every file, starts from the path confirmed last and
// answers confirmed (with a full path) or cancelled. While it is on screen, fileName()
// reports what is currently selected in it; at any other time the path confirmed last.
class TOpenDialog : public QObject {
    Q_OBJECT
public:
    explicit TOpenDialog(QObject *parent = nullptr);

    // Runs the dialog modally for the whole application. True when a file was confirmed.
    bool execute(QWidget *owner);
    QString fileName() const;
    // A path chosen some other way than in the dialog (dropped on the window, or asked for
    // by the desktop) is stored as if it had been confirmed in it: the dialog starts there
    // next time, and fileName() reports it.
    void setFileName(const QString &path) { m_fileName = path; }

private:
    QString m_fileName;
    QPointer<QFileDialog> m_dialog;
};
