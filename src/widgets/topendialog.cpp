#include "widgets/topendialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QTimer>

TOpenDialog::TOpenDialog(QObject *parent)
    : QObject(parent)
{
}

bool TOpenDialog::execute(QWidget *owner)
{
    QFileDialog dialog(owner);
    // Qt's own dialog on every desktop: it reports its live selection, which the status
    // poll shows while the dialog is up, and behaves the same under every window manager.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Any name may be typed; whether it can be played is the media player's to say.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setWindowModality(Qt::ApplicationModal);
    if (!m_fileName.isEmpty()) {
        const QFileInfo last(m_fileName);
        dialog.setDirectory(last.absolutePath());
        dialog.selectFile(last.fileName());
    }

    m_dialog = &dialog;
    QTimer::singleShot(0, this, [this] {
        if (m_dialog)
            emit shown(m_dialog);
    });
    const bool confirmed = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
    m_dialog = nullptr;
    if (confirmed)
        m_fileName = dialog.selectedFiles().constFirst();
    return confirmed;
}

QString TOpenDialog::fileName() const
{
    if (m_dialog) {
        const QStringList selected = m_dialog->selectedFiles();
        return selected.isEmpty() ? QString() : selected.constFirst();
    }
    return m_fileName;
}
