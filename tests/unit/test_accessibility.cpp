// What a screen reader is told of the program's own controls (on the offscreen platform,
// through the interfaces Qt hands the AT-SPI bridge): names, roles, states and press
// actions, hidden controls left out, and the text rules of the text box and the labels
// when their text is set by name.

#include "app/application.h"
#include "forms/globals.h"
#include "forms/music.h"
#include "forms/unit2.h"
#include "forms/unit3.h"
#include "support/playerfixture.h"
#include "support/scriptedmedialayer.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QTest>

namespace {

struct Element {
    QAccessible::Role role;
    QString name;
    bool operator==(const Element &) const = default;
};

char *toString(const Element &e)
{
    return QTest::toString(QStringLiteral("%1 \"%2\"").arg(int(e.role)).arg(e.name));
}

QAccessibleInterface *of(QObject *object)
{
    return QAccessible::queryAccessibleInterface(object);
}

QList<Element> elementsIn(QAccessibleInterface *parent)
{
    QList<Element> out;
    for (int i = 0; i < parent->childCount(); ++i)
        out.append({ parent->child(i)->role(), parent->child(i)->text(QAccessible::Name) });
    return out;
}

void press(QAccessibleInterface *iface)
{
    iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
}

const auto Button = QAccessible::Button;

} // namespace

class TestAccessibility : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        m_player = std::make_unique<PlayerFixture>();
        auto layer = std::make_unique<ScriptedMediaLayer>();
        m_layer = layer.get();
        Form1->MediaPlayer1->setMediaLayer(std::move(layer));
    }
    void cleanup() { m_player.reset(); }

    void shownControlsInEachLook()
    {
        QAccessibleInterface *client = of(Form1->clientArea);
        // "Normaal": the skin picture, the painted areas, Image4 and the text box. The open
        // picture and the two buttons are hidden and left out.
        QCOMPARE(elementsIn(client),
            (QList<Element> { { QAccessible::Graphic, "" }, { Button, "Afspelen" }, { Button, "Stoppen" },
                { Button, "Openen tonen of verbergen" }, { QAccessible::EditableText, "Gekozen bestand" } }));
        press(client->child(3));
        QTRY_VERIFY(Form1->Image3->isVisible());
        QVERIFY(elementsIn(client).contains(Element { Button, "Openen" }));

        Form3->Label3Click(); // "Klassiek"
        QCOMPARE(elementsIn(client),
            (QList<Element> {
                { Button, "Openen" }, { Button, "Afsluiten" }, { QAccessible::ToolBar, "Media player" } }));
        QAccessibleInterface *bar = of(Form1->MediaPlayer1);
        QCOMPARE(elementsIn(bar),
            (QList<Element> { { Button, "Play" }, { Button, "Pause" }, { Button, "Stop" }, { Button, "Next" },
                { Button, "Prev" }, { Button, "Step" }, { Button, "Back" }, { Button, "Record" },
                { Button, "Eject" } }));
        for (int i = 0; i < bar->childCount(); ++i) {
            QVERIFY(bar->child(i)->state().disabled); // nothing open: no button usable
            QCOMPARE(bar->child(i)->parent(), bar);
            QCOMPARE(bar->indexOfChild(bar->child(i)), i);
        }
    }

    void actionsAreClicks()
    {
        QAccessibleInterface *play = of(Form1->playomleidingnormaal);
        Form1->Timer1Timer(); // no file: the painted areas let clicks pass, so do their actions
        QVERIFY(play->state().disabled);
        press(play);
        QTest::qWait(20); // nothing to wait for: the action must not run
        QVERIFY(m_layer->commands().isEmpty());

        Form1->openPath(QStringLiteral("/music/a.wav"));
        Form1->Timer1Timer();
        QVERIFY(!play->state().disabled);
        m_layer->clearLog();
        press(play);
        QTRY_COMPARE(m_layer->commands(), QStringList { "play 1" });
        press(of(Form1->stopomleidingnormaal));
        QTRY_COMPARE(m_layer->commands(), (QStringList { "play 1", "stop 1" }));

        // The bar's buttons: usable after the open, pressed with their rules.
        Form3->Label3Click();
        QAccessibleInterface *bar = of(Form1->MediaPlayer1);
        QVERIFY(!bar->child(0)->state().disabled);
        QVERIFY(bar->child(2)->state().disabled);
        press(bar->child(2)); // Stop is not usable: nothing
        press(bar->child(0));
        QTRY_VERIFY(!bar->child(2)->state().disabled);
        QCOMPARE(m_layer->commands(), (QStringList { "play 1", "stop 1", "play 1" }));
    }

    void optionsChoicesShowTheCurrentLookAndBorder()
    {
        QCOMPARE(of(Form3)->role(), QAccessible::Dialog);
        QCOMPARE(of(Form2)->role(), QAccessible::Dialog);
        const QList<TLabel *> choices = { Form3->Label2, Form3->Label3, Form3->Label4, Form3->Label6, Form3->Label7 };
        const auto checked = [&] {
            QList<bool> out;
            for (TLabel *c : choices) {
                QAccessibleInterface *iface = of(c);
                out << (iface->role() == QAccessible::RadioButton && iface->state().checked);
            }
            return out;
        };
        QCOMPARE(of(Form3->Label3)->text(QAccessible::Name), QStringLiteral("Klassiek"));
        QCOMPARE(checked(), (QList<bool> { true, false, false, true, false }));
        press(of(Form3->Label4)); // "Vuurrood", as a click on it
        QTRY_VERIFY(Form1->skin2->isVisible());
        QCOMPARE(checked(), (QList<bool> { false, false, true, true, false }));
        Form3->Label3Click();
        Form3->Label7Click();
        QCOMPARE(checked(), (QList<bool> { false, true, false, false, true }));
    }

    void textBoxNamedByWhatItShows()
    {
        QAccessibleInterface *edit = of(Form1->Edit1);
        QCOMPARE(edit->text(QAccessible::Name), QStringLiteral("Gekozen bestand"));
        Form1->openPath(QStringLiteral("/music/b.wav"));
        Form1->Timer1Timer();
        QCOMPARE(edit->text(QAccessible::Name), QStringLiteral("/music/b.wav"));
    }

    // Setting the text by name (the property, or the slot as a layout's connection calls it)
    // keeps the text box's no-change rule and the label's auto-size.
    void textSetByNameKeepsTheRules()
    {
        TEdit *edit = Form1->Edit1;
        edit->setText(QStringLiteral("/a/long/path/to/a/file.wav"));
        edit->setSelection(3, 5);
        edit->setProperty("text", edit->text());
        QMetaObject::invokeMethod(edit, "setText", Q_ARG(QString, edit->text()));
        QCOMPARE(edit->selectionStart(), 3);
        QCOMPARE(edit->selectedText().size(), 5);

        TLabel *label = Form2->Label2; // auto-sized
        label->setProperty("text", QStringLiteral("Version 2.0, a longer caption"));
        QCOMPARE(label->size(), label->fontMetrics().size(Qt::TextShowMnemonic, label->text()));
        QMetaObject::invokeMethod(label, "setText", Q_ARG(QString, QStringLiteral("V")));
        QCOMPARE(label->size(), label->fontMetrics().size(Qt::TextShowMnemonic, QStringLiteral("V")));
    }

private:
    std::unique_ptr<PlayerFixture> m_player;
    ScriptedMediaLayer *m_layer = nullptr; // owned by the media player
};

TK_APP_TEST_MAIN(TestAccessibility)
#include "test_accessibility.moc"
