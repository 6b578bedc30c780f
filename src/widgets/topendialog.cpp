#include "widgets/topendialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QPixmapCache>

#include <malloc.h>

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
    const bool confirmed = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
    m_dialog = nullptr;
    // The dialog's file icons go into the application's pixmap cache under keys that are new
    // with every dialog, so each use would leave about 20 KiB there, up to the cache's 10 MiB.
    // Nothing else in the player draws from that cache more than once in a while; whatever
    // does simply draws again.
    QPixmapCache::clear();
    // What the dialog freed lies scattered through the heap; hand the pages back now rather
    // than keep the dialog's few megabytes for the rest of the run.
    malloc_trim(0);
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
