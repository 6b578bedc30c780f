/*
 * Checks how errorBoxText turns a message into the text shown, which depends on the message's last
 * character. Each row pairs a message with its expected text, and one comparison runs for every
 * row. No application object is created, as the function works on strings alone.
 */
#include "core/errortext.h"

#include <QTest>

class TestErrorText : public QObject {
    Q_OBJECT
private slots:
    void fullStopRule_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letter gets a full stop") << "Cannot open file" << "Cannot open file.";
        QTest::newRow("full stop kept single") << "Done." << "Done.";
        QTest::newRow("exclamation unchanged") << "Stop!" << "Stop!";
        QTest::newRow("closing bracket unchanged") << "(none)" << "(none)";
        QTest::newRow("blank unchanged") << "trailing " << "trailing ";
        QTest::newRow("dash unchanged") << "a-" << "a-";
        QTest::newRow("comma unchanged") << "a," << "a,";
        // Unlike the exclamation mark, a question mark does not count as an ending, so "Why?"
        // becomes "Why?.".
        QTest::newRow("question mark gets one") << "Why?" << "Why?.";
        QTest::newRow("colon gets one") << "Error:" << "Error:.";
        QTest::newRow("digit gets one") << "code 42" << "code 42.";
        QTest::newRow("slash gets one") << "path/" << "path/.";
        // There is no last character to judge, and no lone full stop may appear.
        QTest::newRow("empty stays empty") << "" << "";
        // A letter outside ASCII must count like any other.
        QTest::newRow("accented letter gets one") << QString::fromUtf8("café") << QString::fromUtf8("café.");
    }
    void fullStopRule()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(errorBoxText(message), shown);
    }
};

QTEST_APPLESS_MAIN(TestErrorText)
#include "test_errortext.moc"
