#include "forms/unit2.h"

#include "core/version.h"
#include "forms/globals.h"
#include "forms/keepclear.h"
#include "widgets/windowframe.h"

TForm2::TForm2(QWidget *parent)
    : QWidget(parent)
{
    setupUi(this);
    // The version the layout shows comes from the project's version, so it is set in one place.
    Label2->setText(QStringLiteral("Version " TK_VERSION_SHORT));
    // The plain O presses the button as Alt+O does; the action is declared in the layout.
    addAction(pressOk);
    // A fixed frame with a title bar: the user cannot resize it.
    setFixedSize(size());
    // Where it would cover another window of the program (a small or scaled screen), it
    // keeps clear of it.
    placeAsDesigned(this, [this](bool moved) { return keepClearOf(this, moved); });
    connect(Button1, &QPushButton::clicked, this, &TForm2::Button1Click);
}

void TForm2::Button1Click()
{
    Form2->close();
}
