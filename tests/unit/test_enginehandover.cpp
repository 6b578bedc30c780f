// What the player hands the engine at its start and takes back from it: the variables the
// engine is started with, and its standard error as the log shows it (with every other word
// from outside the program that the log shows); and the words on a call it did not answer.

#include "core/logtext.h"
#include "media/client/enginechannel.h"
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
    void wordsAsText_data();
    void wordsAsText();
    void missedCallWords_data();
    void missedCallWords();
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
    // ORC never makes code in the engine, whatever the player asks of it.
    QCOMPARE(engineEnvironment({ "ORC_CODE=jit" }), QByteArrayList { "ORC_CODE=backup" });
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
    // A file's name in bytes that are not UTF-8 shows those bytes, not a replacement mark:
    // a stray byte, a sequence cut short, an overlong slash, an encoded surrogate.
    QTest::newRow("bytes that are not UTF-8")
        << QByteArrayList { "a\xff b\xc3 c\xc0\xaf d\xed\xa0\x80\n" } << QStringList { "a\\xff b\\xc3 c\\xc0\\xaf d\\xed\\xa0\\x80" };
    // Characters that print nothing but turn the rest of the line around, hide in it or
    // end it for a log reader that knows Unicode's line separators.
    QTest::newRow("invisible characters")
        << QByteArrayList { "x\xe2\x80\xae" "evil\xe2\x80\x8b\xe2\x80\xa8y\xf3\xa0\x80\x81\n" }
        << QStringList { "x\\u202eevil\\u200b\\u2028y\\U000e0001" };
    QTest::newRow("printable beyond the BMP") << QByteArrayList { "\xf0\x9f\x8e\xb5\n" } << QStringList { QString::fromUtf8("\xf0\x9f\x8e\xb5") };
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

// Words that arrive as text rather than bytes (the engine's refusals, decoded titles) follow
// the same rule; only they can hold a lone surrogate.
void TestEngineHandover::wordsAsText_data()
{
    QTest::addColumn<QString>("words");
    QTest::addColumn<QString>("logged");
    QTest::newRow("escape and line end") << QStringLiteral("rood\x1b[31m\nengine 1: forged") << "rood\\x1b[31m\\x0aengine 1: forged";
    QTest::newRow("lone surrogate") << QStringLiteral("a") + QChar(0xd800) + QStringLiteral("b") << "a\\ud800b";
    QTest::newRow("pair kept") << QString::fromUtf8("\xf0\x9f\x8e\xb5") << QString::fromUtf8("\xf0\x9f\x8e\xb5");
    QTest::newRow("markup is no control") << "<b>vet</b> &amp;" << "<b>vet</b> &amp;";
}

void TestEngineHandover::wordsAsText()
{
    QFETCH(QString, words);
    QFETCH(QString, logged);
    QCOMPARE(logtext::escaped(words), logged);
}

void TestEngineHandover::missedCallWords_data()
{
    QTest::addColumn<int>("had");
    QTest::addColumn<QString>("words");
    QTest::newRow("the whole bound") << 1995 << QStringLiteral("within 2000 ms");
    QTest::newRow("cut by its action") << 700 << QStringLiteral("within 2000 ms, of which 700 ms were left for it");
    // The player was held up (stopped, suspended) past the action's deadline.
    QTest::newRow("deadline long past") << -110054 << QStringLiteral("within 2000 ms, of which none was left for it");
}

void TestEngineHandover::missedCallWords()
{
    QFETCH(int, had);
    QFETCH(QString, words);
    const EngineChannel::UnderWay underWay { ipc::Op::Play, std::chrono::milliseconds(2000), std::chrono::milliseconds(had) };
    QCOMPARE(underWay.within(), words);
}

QTEST_GUILESS_MAIN(TestEngineHandover)
#include "test_enginehandover.moc"
