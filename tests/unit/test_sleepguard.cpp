// The guard against suspending while a file plays, against a portal of the test's own on a
// private session bus: a portal that failed to answer one play is asked again at the next.

#include "app/sleepguard.h"
#include "media/tmediaplayer.h"
#include "support/scriptedmedialayer.h"
#include "support/sessionbus.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QTest>
#include <QVariantMap>

namespace {

// The portal's Inhibit: the first `failures` calls get the error a call that timed out
// gets, the rest a request handle.
class PortalStandIn : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Inhibit")
public:
    int failures = 0;
    int asked = 0;
public slots:
    QDBusObjectPath Inhibit(const QString &, uint, const QVariantMap &)
    {
        ++asked;
        if (asked <= failures)
            sendErrorReply(QDBusError::NoReply, QStringLiteral("no answer in time"));
        return QDBusObjectPath(QStringLiteral("/org/freedesktop/portal/desktop/request/test/t%1").arg(asked));
    }
};

} // namespace

class TestSleepGuard : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_bus.start(QProcessEnvironment::systemEnvironment(), &error), qPrintable(error));
        m_address = m_bus.address();
    }
    void cleanupTestCase()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
        QDBusConnection::disconnectFromBus(QStringLiteral("player"));
        m_bus.stop();
    }

    void aPortalThatFailedIsAskedAgain()
    {
        QDBusConnection portalBus = QDBusConnection::connectToBus(m_address, QStringLiteral("portal"));
        PortalStandIn portal;
        portal.failures = 1;
        QVERIFY(portalBus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal, QDBusConnection::ExportAllSlots));
        QVERIFY(portalBus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));

        TMediaPlayer player;
        player.setMediaLayer(std::make_unique<ScriptedMediaLayer>());
        player.setFileName(QStringLiteral("/music/een liedje.wav"));
        SleepGuard guard(&player, nullptr, QDBusConnection::connectToBus(m_address, QStringLiteral("player")));
        player.open();

        player.play();
        QTRY_COMPARE(portal.asked, 1);
        player.stop();
        // The next play asks again, and the portal holds off suspending this time.
        player.play();
        QTRY_COMPARE(portal.asked, 2);
        QTest::qWait(100);
        QCOMPARE(portal.asked, 2);
        player.stop();
    }

private:
    PrivateSessionBus m_bus;
    QString m_address;
};

QTEST_MAIN(TestSleepGuard)
#include "test_sleepguard.moc"
