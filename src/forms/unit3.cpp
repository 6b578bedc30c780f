#include "forms/unit3.h"

#include "core/skintable.h"
#include "forms/globals.h"
#include "forms/music.h"
#include "widgets/syscolors.h"
#include "widgets/windowframe.h"

#include <QIcon>
#include <QPainter>
#include <QPixmap>

namespace {

// The closing button's picture: an open door under a green exit sign, 18 x 18 pixels on a
// transparent ground. Qt derives the greyed twin for a disabled button from it.
QPixmap closePicture()
{
    QPixmap pixmap(18, 18);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    const QColor black(0, 0, 0);
    const QColor green(0, 128, 0);
    const QColor white(255, 255, 255);
    const QColor darkYellow(128, 128, 0);
    const QColor grey(128, 128, 128);

    // The exit sign above the door: a green plate with a white walking bar.
    p.fillRect(4, 0, 10, 4, green);
    p.fillRect(6, 1, 6, 2, white);
    p.fillRect(8, 1, 1, 2, green);

    // The door frame and the dark opening behind the door.
    p.fillRect(3, 5, 12, 13, black);
    p.fillRect(4, 6, 10, 12, grey);
    p.fillRect(5, 7, 8, 11, white);

    // The door leaf swung open towards the viewer, hinged on the left.
    const QPoint leaf[] = { { 4, 6 }, { 9, 8 }, { 9, 17 }, { 4, 17 } };
    p.setPen(black);
    p.setBrush(darkYellow);
    p.drawPolygon(leaf, 4);
    p.fillRect(7, 12, 1, 2, black); // the handle

    // The floor line.
    p.fillRect(0, 17, 18, 1, black);
    return pixmap;
}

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
    BitBtn1->setIcon(QIcon(closePicture()));
    // The window and its labels in the colour of button faces.
    QPalette face = palette();
    face.setColor(QPalette::Window, syscolors::clBtnFace());
    setPalette(face);
    setAutoFillBackground(true);
    // A fixed frame with a title bar: the user cannot resize it.
    setFixedSize(size());
    placeAsDesigned(this);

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
