#pragma once

#include <QList>
#include <QObject>

class QWidget;
class TImage;
class TLabel;

// Makes a window's clickable labels and pictures usable from the keyboard without changing
// how the window looks under the mouse. Each becomes a tab stop (Tab and Shift+Tab follow
// the window's tab order); the arrow keys move along its group, past hidden ones, wrapping
// at the ends; Space and Enter press it as a click does. A dotted mark around the focused
// one shows only once the keyboard has moved the focus or been used on it, so a user of the
// mouse never sees one. The widgets' own focus handling tells screen readers of the focus.
class KeyboardChoices : public QObject {
    Q_OBJECT
public:
    explicit KeyboardChoices(QWidget *window);

    // Controls that belong together, in the order the arrow keys move along them.
    void addGroup(const QList<TLabel *> &labels);
    void addGroup(const QList<TImage *> &pictures);

    // Whether the focused label carries the mark now.
    bool marking() const { return m_marking; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void add(const QList<QWidget *> &controls);
    bool keyPress(QWidget *control, int key);
    static void press(QWidget *control);
    void paintMark(QWidget *control);
    void setMarking(bool marking);

    QWidget *m_window;
    QList<QList<QWidget *>> m_groups;
    bool m_marking = false;
};
