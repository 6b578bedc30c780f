#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class QWidget;
class TLabel;

// Makes a window's clickable labels usable from the keyboard without changing how the
// window looks under the mouse. Each label becomes a tab stop (Tab and Shift+Tab follow the
// window's tab order); the arrow keys move along the label's group, wrapping at its ends;
// Space and Enter press the label as a click does. A dotted mark around the focused label
// shows only once the keyboard has moved the focus or been used in the window, so a user of
// the mouse never sees one. The widgets' own focus handling tells screen readers of the focus.
class KeyboardChoices : public QObject {
    Q_OBJECT
public:
    explicit KeyboardChoices(QWidget *window);

    // Labels that belong together, in the order the arrow keys move along them.
    void addGroup(const QList<TLabel *> &labels);

    // Whether the focused label carries the mark now.
    bool marking() const { return m_marking; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool keyPress(TLabel *label, int key);
    void paintMark(TLabel *label);
    void setMarking(bool marking);

    QWidget *m_window;
    QList<QList<TLabel *>> m_groups;
    bool m_marking = false;
};
