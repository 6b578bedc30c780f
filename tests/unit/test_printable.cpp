// Which characters print as themselves, and what each place that shows outside words does
// with one that does not: the desktop's one line (the media applet's title, the mixer's
// name) shows U+FFFD in its place, the log an escape.

#include "core/logtext.h"
#include "core/printable.h"
#include "core/shownline.h"

#include <QTest>

class TestPrintable : public QObject {
    Q_OBJECT
private slots:
    void eachClass_data();
    void eachClass();
};

void TestPrintable::eachClass_data()
{
    QTest::addColumn<uint>("code");
    QTest::addColumn<bool>("prints");
    QTest::addColumn<QString>("logged"); // "a" c "b" as the log shows it

    QTest::newRow("letter") << uint(U'é') << true << QStringLiteral("aéb");
    QTest::newRow("another script") << uint(U'中') << true << QStringLiteral("a中b");
    QTest::newRow("beyond the BMP (a pair)") << uint(0x1F3B5) << true << QStringLiteral("a\U0001F3B5b");
    QTest::newRow("private use") << uint(0xE000) << true << QStringLiteral("a\uE000b");
    QTest::newRow("space") << uint(U' ') << true << QStringLiteral("a b");
    // Controls: C0, DEL, C1.
    QTest::newRow("NUL") << uint(0x0000) << false << QStringLiteral("a\\x00b");
    QTest::newRow("tab") << uint(0x0009) << false << QStringLiteral("a\\x09b");
    QTest::newRow("line feed") << uint(0x000A) << false << QStringLiteral("a\\x0ab");
    QTest::newRow("escape") << uint(0x001B) << false << QStringLiteral("a\\x1bb");
    QTest::newRow("DEL") << uint(0x007F) << false << QStringLiteral("a\\x7fb");
    QTest::newRow("next line (C1)") << uint(0x0085) << false << QStringLiteral("a\\x85b");
    // Format characters: print nothing, change how the rest reads.
    QTest::newRow("soft hyphen") << uint(0x00AD) << false << QStringLiteral("a\\xadb");
    QTest::newRow("zero-width space") << uint(0x200B) << false << QStringLiteral("a\\u200bb");
    QTest::newRow("right-to-left override") << uint(0x202E) << false << QStringLiteral("a\\u202eb");
    QTest::newRow("left-to-right isolate") << uint(0x2066) << false << QStringLiteral("a\\u2066b");
    QTest::newRow("byte order mark") << uint(0xFEFF) << false << QStringLiteral("a\\ufeffb");
    QTest::newRow("tag (a pair)") << uint(0xE0041) << false << QStringLiteral("a\\U000e0041b");
    // Separators that break the line.
    QTest::newRow("line separator") << uint(0x2028) << false << QStringLiteral("a\\u2028b");
    QTest::newRow("paragraph separator") << uint(0x2029) << false << QStringLiteral("a\\u2029b");
    // No character at all.
    QTest::newRow("lone surrogate") << uint(0xD800) << false << QStringLiteral("a\\ud800b");
    QTest::newRow("unassigned") << uint(0x0378) << false << QStringLiteral("a\\u0378b");
    QTest::newRow("unassigned beyond the BMP") << uint(0x2FFFD) << false << QStringLiteral("a\\U0002fffdb");
}

void TestPrintable::eachClass()
{
    QFETCH(uint, code);
    QFETCH(bool, prints);
    QFETCH(QString, logged);

    QCOMPARE(printsAsItself(char32_t(code)), prints);

    // (QString::fromUcs4() would take the byte order mark for one and drop it; a lone
    // surrogate goes in as the one UTF-16 unit it is.)
    const QString text = QStringLiteral("a") + QStringView(QChar::fromUcs4(char32_t(code))).toString() + QStringLiteral("b");
    QCOMPARE(shownLine(text, 100), prints ? text : QStringLiteral("a\uFFFDb"));
    QCOMPARE(logtext::escaped(text), logged);
}

QTEST_APPLESS_MAIN(TestPrintable)
#include "test_printable.moc"
