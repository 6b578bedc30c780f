#pragma once

#include "ui_unit3.h"

#include <QWidget>

enum class Skin;

// The options window: the three looks of the player window and its border. It holds no
// settings of its own; each caption sets the player window's controls directly, so the
// player window looks like whatever the last clicks left. Closing it only hides it.
class TForm3 : public QWidget, public Ui::TForm3 {
    Q_OBJECT
public:
    explicit TForm3(QWidget *parent = nullptr);

    // Event handlers.
    void Label2Click();
    void Label3Click();
    void Label4Click();
    void Label6Click();
    void Label7Click();

private:
    static void applySkin(Skin skin);
};
