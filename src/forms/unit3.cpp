#include "forms/unit3.h"

#include "core/skintable.h"
#include "forms/globals.h"
#include "forms/keepclear.h"
#include "forms/music.h"
#include "widgets/keyboardchoices.h"
#include "widgets/syscolors.h"
#include "widgets/windowframe.h"

#include <QIcon>

namespace {

QWidget *skinTarget(SkinControl control)
{
    switch (control) {
    case SkinControl::Image4:
        return Form1->Image4;
    case SkinControl::Image3:
        return Form1->Image3;
    case SkinControl::Edit1:
        return Form1->Edit1;
    case SkinControl::Image1:
        return Form1->Image1;
    case SkinControl::Image2:
        return Form1->Image2;
    case SkinControl::playomleidingnormaal:
        return Form1->playomleidingnormaal;
    case SkinControl::stopomleidingnormaal:
        return Form1->stopomleidingnormaal;
    case SkinControl::skin1:
        return Form1->skin1;
    case SkinControl::skin2:
        return Form1->skin2;
    case SkinControl::MediaPlayer1:
        return Form1->MediaPlayer1;
    }
    return nullptr;
}

} // namespace

TForm3::TForm3(QWidget *parent)
    : QWidget(parent)
{
    setupUi(this);
    // The plain O presses the button as Alt+O does; the action is declared in the layout.
    addAction(pressOk);
    // The closing button's picture, an open door; Qt derives the greyed twin for a disabled
    // button from it.
    BitBtn1->setIcon(QIcon(QStringLiteral(":/art/door.png")));
    // The window and its labels in the colour of button faces.
    QPalette face = palette();
    face.setColor(QPalette::Window, syscolors::clBtnFace());
    setPalette(face);
    setAutoFillBackground(true);
    // A fixed frame with a title bar: the user cannot resize it.
    setFixedSize(size());
    // Where it would cover another window of the program (a small or scaled screen), it
    // keeps clear of it.
    placeAsDesigned(this, [this](bool moved) { return keepClearOf(this, moved); });

    // The choices by keyboard: after the OK button (which has the focus when the window
    // becomes active) Tab goes through the looks, then the border; the arrow keys move
    // within each of the two.
    auto *keys = new KeyboardChoices(this);
    keys->addGroup(QList<TLabel *> { Label2, Label3, Label4 });
    keys->addGroup(QList<TLabel *> { Label6, Label7 });

    connect(Label2, &TLabel::clicked, this, &TForm3::Label2Click);
    connect(Label3, &TLabel::clicked, this, &TForm3::Label3Click);
    connect(Label4, &TLabel::clicked, this, &TForm3::Label4Click);
    connect(Label6, &TLabel::clicked, this, &TForm3::Label6Click);
    connect(Label7, &TLabel::clicked, this, &TForm3::Label7Click);
}

void TForm3::Label2Click()
{
    applySkin(Skin::Normaal);
}

void TForm3::Label3Click()
{
    applySkin(Skin::Klassiek);
}

void TForm3::Label4Click()
{
    applySkin(Skin::Vuurrood);
}

void TForm3::Label6Click()
{
    Form1->setBorderStyle(TForm1::BorderStyle::None);
}

void TForm3::Label7Click()
{
    Form1->setBorderStyle(TForm1::BorderStyle::Single);
}

// Sets the look's properties one after the other, reading nothing first: the controls
// ignore a value they already have, so choosing the look that is shown changes nothing.
void TForm3::applySkin(Skin skin)
{
    for (const SkinStep &step : skinSteps(skin)) {
        QWidget *control = skinTarget(step.control);
        if (step.property == SkinProperty::Visible)
            control->setVisible(step.visible);
        else
            Form1->Edit1->setColor(step.color == SkinColor::Red ? syscolors::clRed : syscolors::clActiveCaption());
    }
}
