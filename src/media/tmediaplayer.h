#pragma once

#include "media/medialayer.h"

#include <QWidget>
#include <memory>

// The media player component: holds the open media device, turns the window's requests
// into media-layer commands, and draws and runs the nine-button media bar.
class TMediaPlayer : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString FileName READ fileName WRITE setFileName)
public:
    explicit TMediaPlayer(QWidget *parent = nullptr);
    ~TMediaPlayer() override;

    QString fileName() const { return m_fileName; }
    void setFileName(const QString &name) { m_fileName = name; }

    void open();
    void close();
    void play();
    void stop();

private:
    QString m_fileName;
};
