#pragma once

#include <QString>

// The once-a-second status poll: it copies the open-file dialog's file name into the
// text box and lets the play and stop hot areas take clicks only while that text box
// holds a name. The text box is the only record of whether a file has been chosen.
class StatusPollView {
public:
    virtual QString dialogFileName() const = 0;
    virtual QString editText() const = 0;
    virtual void setEditText(const QString &text) = 0;
    virtual void setPlayEnabled(bool enabled) = 0;
    virtual void setStopEnabled(bool enabled) = 0;

protected:
    ~StatusPollView() = default;
};

// One tick. The view's setters must do nothing when given the value already there, so
// that a tick in which nothing changed repaints nothing.
void statusPollTick(StatusPollView &view);
