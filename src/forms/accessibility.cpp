#include "forms/accessibility.h"

#include "forms/globals.h"
#include "forms/music.h"
#include "forms/unit2.h"
#include "forms/unit3.h"

#include <QAccessibleWidget>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <utility>

namespace {

// Actions run once the screen reader has its answer, as a click's handler runs from the
// event loop; an error they raise then reaches the error box like any handler's.
template <class Handler>
void later(QObject *context, Handler handler)
{
    QTimer::singleShot(0, context, handler);
}

QString withoutAccessKey(QString caption)
{
    return caption.remove(QLatin1Char('&'));
}

// Tells a screen reader that a child of the container came or went: a look shows and hides
// eleven controls at once, and a screen reader that keeps the tree it read must hear of it.
class ChildrenWatch : public QObject {
public:
    explicit ChildrenWatch(QWidget *container)
        : QObject(container)
    {
        setObjectName(QLatin1String(Name));
    }

    // The container's interface may first be asked for while the window is still being
    // built, before it has its children: each new interface has the watch look again.
    static void follow(QWidget *container)
    {
        // Found by name: the class has no meta-object of its own to be told apart by.
        QObject *watch = container->findChild<QObject *>(QLatin1String(Name), Qt::FindDirectChildrenOnly);
        if (!watch)
            watch = new ChildrenWatch(container);
        for (QWidget *c : container->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            c->installEventFilter(watch); // installing it again changes nothing
    }

protected:
    static constexpr auto Name = "accessibleChildrenWatch";

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent) {
            QAccessibleEvent change(watched,
                event->type() == QEvent::ShowToParent ? QAccessible::ObjectCreated : QAccessible::ObjectDestroyed);
            QAccessible::updateAccessibility(&change);
        }
        return false;
    }
};

// A container that shows a screen reader only the children that are shown on screen:
// the looks hide most of the player window's controls, and the two hidden buttons are
// never on screen.
class ShownChildrenAccessible : public QAccessibleWidget {
public:
    ShownChildrenAccessible(QWidget *w, QAccessible::Role role)
        : QAccessibleWidget(w, role)
    {
        ChildrenWatch::follow(w);
    }

    int childCount() const override { return int(shown().size()); }
    QAccessibleInterface *child(int index) const override
    {
        const QList<QWidget *> children = shown();
        return index >= 0 && index < children.size() ? QAccessible::queryAccessibleInterface(children.at(index))
                                                     : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return child ? int(shown().indexOf(qobject_cast<QWidget *>(child->object()))) : -1;
    }

private:
    QList<QWidget *> shown() const
    {
        QList<QWidget *> list;
        for (QWidget *c : widget()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            if (!c->isHidden() && !c->isWindow())
                list.append(c);
        }
        return list;
    }
};

// A picture or label that takes clicks: a button whose press action is a click.
class ClickAreaAccessible : public QAccessibleWidget {
public:
    ClickAreaAccessible(QWidget *w, QString name, void (*click)(QWidget *))
        : QAccessibleWidget(w, QAccessible::Button)
        , m_name(std::move(name))
        , m_click(click)
    {
        addControllingSignal(QStringLiteral("clicked()"));
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return m_name;
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override { return { pressAction() }; }
    void doAction(const QString &action) override
    {
        // A disabled area lets a click pass, so its action does nothing either.
        if (action != pressAction() || !widget()->isEnabled() || widget()->isHidden())
            return;
        QPointer<QWidget> area = widget();
        auto click = m_click;
        later(area, [area, click] {
            if (area)
                click(area);
        });
    }

private:
    QString m_name;
    void (*m_click)(QWidget *);
};

void clickLabel(QWidget *w)
{
    emit static_cast<TLabel *>(w)->clicked();
}

void clickImage(QWidget *w)
{
    emit static_cast<TImage *>(w)->clicked();
}

// One of the options window's five choices: a radio button, checked for the look and the
// border the player window shows now.
class ChoiceAccessible : public ClickAreaAccessible {
public:
    ChoiceAccessible(TLabel *label, bool (*current)())
        : ClickAreaAccessible(label, withoutAccessKey(label->text()), clickLabel)
        , m_current(current)
    {
    }
    QAccessible::Role role() const override { return QAccessible::RadioButton; }
    QAccessible::State state() const override
    {
        QAccessible::State s = ClickAreaAccessible::state();
        s.checkable = true;
        s.checked = Form1 && m_current();
        return s;
    }

private:
    bool (*m_current)();
};

// The look the player window shows, told by its controls, which is all the program keeps.
bool showsKlassiek()
{
    return !Form1->MediaPlayer1->isHidden();
}
bool showsVuurrood()
{
    return !showsKlassiek() && !Form1->skin2->isHidden();
}
bool showsNormaal()
{
    return !showsKlassiek() && !showsVuurrood();
}
bool borderHidden()
{
    return Form1->borderStyle() == TForm1::BorderStyle::None;
}
bool borderShown()
{
    return !borderHidden();
}

// The bar's buttons are drawn by the bar, not widgets of their own: each is an element of
// the bar's interface.
class BarButtonAccessible : public QAccessibleInterface {
public:
    BarButtonAccessible(TMediaPlayer *bar, TMPBtnType button)
        : m_bar(bar)
        , m_button(button)
    {
    }
    bool isValid() const override { return m_bar; }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_bar ? m_bar->window()->windowHandle() : nullptr; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(m_bar); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QString text(QAccessible::Text t) const override
    {
        if (t != QAccessible::Name)
            return {};
        static const char *const names[MPBtnCount]
            = { "Play", "Pause", "Stop", "Next", "Prev", "Step", "Back", "Record", "Eject" };
        return QString::fromLatin1(names[int(m_button)]);
    }
    void setText(QAccessible::Text, const QString &) override { }
    QRect rect() const override
    {
        if (!m_bar)
            return {};
        const QRect r = m_bar->buttonRect(m_button);
        return QRect(m_bar->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!m_bar)
            return s;
        s.disabled = !m_bar->isButtonUsable(m_button);
        s.invisible = !m_bar->isVisible();
        s.focusable = true;
        s.focused = m_bar->hasFocus() && m_bar->focusedButton() == m_button;
        return s;
    }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(&m_actions) : nullptr;
    }

private:
    // A press is a mouse click on the button: it runs only while the button is usable.
    class Actions : public QAccessibleActionInterface {
    public:
        explicit Actions(BarButtonAccessible *owner)
            : m_owner(owner)
        {
        }
        QStringList actionNames() const override { return { pressAction() }; }
        QStringList keyBindingsForAction(const QString &) const override { return {}; }
        void doAction(const QString &action) override
        {
            QPointer<TMediaPlayer> bar = m_owner->m_bar;
            const TMPBtnType button = m_owner->m_button;
            if (action != pressAction() || !bar || !bar->isButtonUsable(button))
                return;
            later(bar, [bar, button] {
                if (bar)
                    bar->clickButton(button);
            });
        }

    private:
        BarButtonAccessible *m_owner;
    };

    QPointer<TMediaPlayer> m_bar;
    TMPBtnType m_button;
    Actions m_actions { this };
};

class BarAccessible : public QAccessibleWidget {
public:
    explicit BarAccessible(TMediaPlayer *bar)
        : QAccessibleWidget(bar, QAccessible::ToolBar, QStringLiteral("Media player"))
    {
        for (int i = 0; i < MPBtnCount; ++i) {
            auto *button = new BarButtonAccessible(bar, TMPBtnType(i));
            QAccessible::registerAccessibleInterface(button);
            m_buttons[i] = QAccessible::uniqueId(button);
        }
    }
    ~BarAccessible() override
    {
        for (QAccessible::Id id : m_buttons)
            QAccessible::deleteAccessibleInterface(id);
    }
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name ? QStringLiteral("Media player") : QAccessibleWidget::text(t);
    }
    int childCount() const override { return MPBtnCount; }
    QAccessibleInterface *child(int index) const override
    {
        return index >= 0 && index < MPBtnCount ? QAccessible::accessibleInterface(m_buttons[index]) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        for (int i = 0; i < MPBtnCount; ++i) {
            if (QAccessible::accessibleInterface(m_buttons[i]) == child)
                return i;
        }
        return -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        const auto *bar = static_cast<TMediaPlayer *>(widget());
        const std::optional<TMPBtnType> b = bar->buttonAt(bar->mapFromGlobal(QPoint(x, y)));
        return b ? child(int(*b)) : nullptr;
    }

private:
    QAccessible::Id m_buttons[MPBtnCount] {};
};

// Decided by class and component name only: the factory may be asked while a window is
// still being built, before its component fields are set.
QAccessibleInterface *playerAccessible(const QString &, QObject *object)
{
    auto *w = qobject_cast<QWidget *>(object);
    if (!w)
        return nullptr;
    if (qobject_cast<TForm2 *>(w) || qobject_cast<TForm3 *>(w))
        return new QAccessibleWidget(w, QAccessible::Dialog);
    if (auto *bar = qobject_cast<TMediaPlayer *>(w))
        return new BarAccessible(bar);

    const QString name = w->objectName();
    if (qobject_cast<TForm1 *>(w->window())) {
        if (name == QLatin1String("clientArea"))
            return new ShownChildrenAccessible(w, QAccessible::Client);
        if (qobject_cast<TLabel *>(w)) {
            if (name == QLatin1String("playomleidingnormaal"))
                return new ClickAreaAccessible(w, QStringLiteral("Afspelen"), clickLabel);
            if (name == QLatin1String("stopomleidingnormaal"))
                return new ClickAreaAccessible(w, QStringLiteral("Stoppen"), clickLabel);
        }
        if (qobject_cast<TImage *>(w)) {
            if (name == QLatin1String("Image4"))
                return new ClickAreaAccessible(w, QStringLiteral("Openen tonen of verbergen"), clickImage);
            if (name == QLatin1String("Image1") || name == QLatin1String("Image2") || name == QLatin1String("Image3"))
                return new ClickAreaAccessible(w, w->toolTip(), clickImage);
            return new QAccessibleWidget(w, QAccessible::Graphic); // the skins: no action
        }
        return nullptr;
    }

    if (qobject_cast<TForm3 *>(w->window())) {
        if (auto *label = qobject_cast<TLabel *>(w)) {
            const std::pair<const char *, bool (*)()> choices[] = {
                { "Label2", showsNormaal },
                { "Label3", showsKlassiek },
                { "Label4", showsVuurrood },
                { "Label6", borderHidden },
                { "Label7", borderShown },
            };
            for (const auto &[choice, current] : choices) {
                if (name == QLatin1String(choice))
                    return new ChoiceAccessible(label, current);
            }
        }
    }
    return nullptr;
}

void tellState(QAccessibleInterface *iface, QAccessible::State changed)
{
    if (!iface)
        return;
    QAccessibleStateChangeEvent event(iface, changed);
    QAccessible::updateAccessibility(&event);
}

QAccessible::State disabledChange()
{
    QAccessible::State s;
    s.disabled = true;
    return s;
}

// Tells a screen reader which of the bar's buttons became usable or unusable: each
// operation, notice and open may change them.
void watchBarButtons(TMediaPlayer *bar)
{
    auto usable = std::make_shared<TMPBtnSet>(bar->autoEnabledButtons());
    QObject::connect(bar, &TMediaPlayer::deviceChanged, bar, [bar, usable] {
        const TMPBtnSet now = bar->autoEnabledButtons();
        const TMPBtnSet was = std::exchange(*usable, now);
        if (bar->isHidden())
            return;
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(bar);
        for (int i = 0; iface && i < MPBtnCount; ++i) {
            if (now.contains(TMPBtnType(i)) != was.contains(TMPBtnType(i)))
                tellState(iface->child(i), disabledChange());
        }
    });
}

// Tells a screen reader which of the options window's choices became checked or unchecked:
// a choice's click is the only way the look or the border changes.
void watchChoices(TForm3 *options)
{
    using Choice = std::pair<TLabel *, bool (*)()>;
    const QList<Choice> choices = {
        { options->Label2, showsNormaal },
        { options->Label3, showsKlassiek },
        { options->Label4, showsVuurrood },
        { options->Label6, borderHidden },
        { options->Label7, borderShown },
    };
    auto checked = std::make_shared<QList<bool>>();
    for (const Choice &choice : choices)
        checked->append(choice.second());
    for (const Choice &choice : choices) {
        // Connected after the window's own handlers, so this runs once the change is made.
        QObject::connect(choice.first, &TLabel::clicked, options, [choices, checked] {
            for (int i = 0; i < choices.size(); ++i) {
                const bool now = choices.at(i).second();
                if (now == std::exchange((*checked)[i], now))
                    continue;
                QAccessible::State s;
                s.checked = true;
                tellState(QAccessible::queryAccessibleInterface(choices.at(i).first), s);
            }
        });
    }
}

// The painted areas and the pictures are widgets: Qt tells a screen reader of their
// enabling itself. The bar's buttons and the options' choices are not.
void watchStateChanges(QWidget *window)
{
    if (auto *player = qobject_cast<TForm1 *>(window))
        watchBarButtons(player->MediaPlayer1);
    else if (auto *options = qobject_cast<TForm3 *>(window); options && Form1)
        watchChoices(options);
}

} // namespace

void installAccessibility()
{
    QAccessible::installFactory(playerAccessible);
}

void refreshAccessibility(QWidget *window)
{
    // While a screen reader listens, Qt asks for a widget's interface as soon as the widget
    // is made, before it knows its class and name, and keeps that answer. Forgetting the
    // answers once the window is complete makes the next question get the right one.
    // What changes later is told as it changes.
    watchStateChanges(window);
    if (!QAccessible::isActive())
        return;
    QList<QWidget *> widgets = window->findChildren<QWidget *>();
    widgets.prepend(window);
    for (QWidget *w : widgets) {
        if (QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(iface));
    }
}
