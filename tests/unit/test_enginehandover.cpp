// What the player hands the engine at its start and takes back from it: the variables the
// engine is started with, and its standard error as the log shows it.

#include "media/client/engineenvironment.h"
#include "media/client/enginelines.h"

#include <QtTest>

using namespace media;

class TestEngineHandover : public QObject {
    Q_OBJECT
private slots:
    void inherits_data();
    void inherits();
    void lines_data();
    void lines();
};

void TestEngineHandover::inherits_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("passes");
    for (const char *name : { "GST_PLUGIN_PATH", "GST_REGISTRY", "GST_DEBUG", "LANG", "LANGUAGE", "LC_ALL",
             "LC_MESSAGES", "HOME", "XDG_CACHE_HOME", "ASAN_OPTIONS",
             "LSAN_OPTIONS", "UBSAN_OPTIONS", "QT_LOGGING_RULES", "TK_FAKE_ENGINE", "TK_LANDLOCK_ABI_MAX" })
        QTest::newRow(name) << QByteArray(name) << true;
    // The ways out (buses, displays, agents, the sound server, other services' sockets), the
    // loader's, and names that only begin like a kept one.
    for (const char *name : { "DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY",
             "XAUTHORITY", "SSH_AUTH_SOCK", "GPG_AGENT_INFO", "XDG_RUNTIME_DIR", "PULSE_SERVER", "PULSE_COOKIE",
             "PULSE_CLIENTCONFIG", "XDG_CONFIG_HOME", "PATH", "TMPDIR",
             "LD_PRELOAD", "LD_LIBRARY_PATH", "SHELL", "QT_PLUGIN_PATH", "GST_", "LC_", "TK_", "LANGX", "HOMEX", "gst_debug", "" })
        QTest::newRow(*name ? name : "(empty)") << QByteArray(name) << false;
}

void TestEngineHandover::inherits()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, passes);
    QCOMPARE(engineInherits(name), passes);
    // And so the whole environment: the variable is there, with its value, or not at all.
    const QByteArrayList engine = engineEnvironment({ name + "=value", "LANG=C.UTF-8" });
    QCOMPARE(engine.contains(name + "=value"), passes);
}

void TestEngineHandover::lines_data()
{
    QTest::addColumn<QByteArrayList>("chunks"); // as the pipe gives them
    QTest::addColumn<QStringList>("logged"); // what take() and then finish() give
    const QByteArray longLine(EngineLines::kMaxLine + 10, 'a');
    const QString cut = QString(EngineLines::kMaxLine, u'a') + QStringLiteral(" [cut at %1 bytes]").arg(EngineLines::kMaxLine);
    QTest::newRow("lines") << QByteArrayList { "one\ntwo\n" } << QStringList { "one", "two" };
    QTest::newRow("a line in pieces") << QByteArrayList { "o", "n", "e\ntw", "o\n" } << QStringList { "one", "two" };
    QTest::newRow("an empty line") << QByteArrayList { "\n" } << QStringList { "" };
    QTest::newRow("no end at the end") << QByteArrayList { "one\nlast" } << QStringList { "one", "last" };
    QTest::newRow("escapes, carriage return, backslash")
        << QByteArrayList { "\x1b[31mred\r\\x\x7f\n" } << QStringList { "\\x1b[31mred\\x0d\\x5cx\\x7f" };
    QTest::newRow("a C1 control") << QByteArrayList { "a\xc2\x9b" "b\n" } << QStringList { "a\\x9bb" };
    QTest::newRow("text beyond ASCII") << QByteArrayList { "gr\xc3\xbc\xc3\x9f\n" } << QStringList { QString::fromUtf8("gr\xc3\xbc\xc3\x9f") };
    QTest::newRow("too long, then more") << QByteArrayList { longLine + "\nnext\n" } << QStringList { cut, "next" };
    QTest::newRow("too long across pieces")
        << QByteArrayList { longLine.first(1000), longLine.sliced(1000), "\nnext\n" } << QStringList { cut, "next" };
    QTest::newRow("too long with no end") << QByteArrayList { longLine, longLine } << QStringList { cut };
    QTest::newRow("exactly the most") << QByteArrayList { longLine.first(EngineLines::kMaxLine), "\n" }
                                      << QStringList { QString(EngineLines::kMaxLine, u'a') };
}

void TestEngineHandover::lines()
{
    QFETCH(QByteArrayList, chunks);
    QFETCH(QStringList, logged);
    EngineLines lines;
    QStringList got;
    for (const QByteArray &chunk : chunks)
        got += lines.take(chunk);
    got += lines.finish();
    QCOMPARE(got, logged);
}

QTEST_GUILESS_MAIN(TestEngineHandover)
#include "test_enginehandover.moc"
