/*
 * Puts the player on the session bus by turning property reads and method calls into calls on one
 * MprisService, which holds the state; the adaptors keep nothing but a pointer to it. Property,
 * slot and signal names go out on the bus as spelled here, so renaming one changes the interface.
 * Changes travel another way: the service compares values itself and sends PropertiesChanged, so
 * the properties carry no notify signal.
 */
#pragma once

#include "app/mprisservice.h"

#include <QDBusAbstractAdaptor>
#include <QDBusObjectPath>
#include <QStringList>
#include <QVariantMap>

// The two MPRIS interfaces as Qt D-Bus exports them; everything is asked of MprisService.

class MprisRootAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ canQuit)
    Q_PROPERTY(bool CanRaise READ canRaise)
    Q_PROPERTY(bool HasTrackList READ hasTrackList)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ supportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ supportedMimeTypes)
public:
    // The service must be the parent: Qt finds adaptors among the exported object's children, and
    // the parent deletes them, so m_service cannot outlive its object.
    explicit MprisRootAdaptor(MprisService *service)
        : QDBusAbstractAdaptor(service)
        , m_service(service)
    {
    }
    bool canQuit() const { return true; }
    bool canRaise() const { return true; }
    bool hasTrackList() const { return false; }
    QString identity() const { return QStringLiteral("ToNeKaStEeL"); }
    QString desktopEntry() const { return QStringLiteral("tonekasteel"); }
    // Must agree with MprisService::openUri, which answers other schemes with an error.
    QStringList supportedUriSchemes() const { return { QStringLiteral("file") }; }
    // Any file the media layer can open: there is no list of types.
    QStringList supportedMimeTypes() const { return {}; }

public slots:
    void Raise() { m_service->raise(); }
    void Quit() { m_service->quit(); }

private:
    MprisService *m_service;
};

class MprisPlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(double Rate READ rate)
    Q_PROPERTY(double MinimumRate READ rate)
    Q_PROPERTY(double MaximumRate READ rate)
    Q_PROPERTY(double Volume READ volume WRITE setVolume)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(bool CanGoNext READ canGoNext)
    Q_PROPERTY(bool CanGoPrevious READ canGoNext)
    Q_PROPERTY(bool CanPlay READ canPlay)
    Q_PROPERTY(bool CanPause READ canPause)
    Q_PROPERTY(bool CanSeek READ canSeek)
    Q_PROPERTY(bool CanControl READ canControl)
public:
    explicit MprisPlayerAdaptor(MprisService *service)
        : QDBusAbstractAdaptor(service)
        , m_service(service)
    {
        // The service emits the time already in microseconds, so it is passed on unchanged.
        connect(service, &MprisService::seeked, this, &MprisPlayerAdaptor::Seeked);
    }
    QString playbackStatus() const { return m_service->playbackStatus(); }
    // Also serves MinimumRate and MaximumRate: three equal values tell a client that the speed is
    // fixed.
    double rate() const { return 1.0; }
    double volume() const { return m_service->volume(); }
    void setVolume(double volume) { m_service->setVolume(volume); }
    QVariantMap metadata() const { return m_service->metadata(); }
    // In microseconds, and read on request only: the service leaves it out of PropertiesChanged,
    // and Seeked reports jumps.
    qlonglong position() const { return m_service->position(); }
    // One file at a time: no list to go through.
    bool canGoNext() const { return false; }
    bool canPlay() const { return m_service->canPlay(); }
    bool canPause() const { return m_service->canPause(); }
    bool canSeek() const { return m_service->canSeek(); }
    bool canControl() const { return true; }

public slots:
    // The interface requires this method and Previous, so both answer with success and do nothing.
    void Next() { }
    void Previous() { }
    void Play() { m_service->play(); }
    void Pause() { m_service->pause(); }
    void PlayPause() { m_service->playPause(); }
    void Stop() { m_service->stop(); }
    // The service divides by 1000, dropping the remainder: -1500000 goes back 1500 ms, while 999
    // becomes 0.
    void Seek(qlonglong Offset) { m_service->seek(Offset); }
    // TrackId carries the count of opens, so a late call meant for the previous file no longer
    // matches and moves nothing.
    void SetPosition(const QDBusObjectPath &TrackId, qlonglong Position)
    {
        m_service->setPosition(TrackId, Position);
    }
    void OpenUri(const QString &Uri) { m_service->openUri(Uri); }

signals:
    void Seeked(qlonglong Position);

private:
    MprisService *m_service;
};
