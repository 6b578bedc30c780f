#include "forms/music.h"

#include "core/statuspoll.h"
#include "core/version.h"
#include "forms/globals.h"
#include "forms/unit2.h"
#include "forms/unit3.h"
#include "widgets/syscolors.h"
#include "widgets/topendialog.h"
#include "widgets/windowdrag.h"
#include "widgets/windowframe.h"

#include <QTimer>

namespace {

// The status poll looks at the dialog, the text box and the two hot areas, and nothing else.
class PlayerPollView final : public StatusPollView {
public:
    explicit PlayerPollView(TForm1 &form)
        : m_form(form)
    {
    }
    QString dialogFileName() const override { return m_form.OpenDialog1->fileName(); }
    QString editText() const override { return m_form.Edit1->text(); }
    void setEditText(const QString &text) override { m_form.Edit1->setText(text); }
    void setPlayEnabled(bool enabled) override { m_form.playomleidingnormaal->setEnabled(enabled); }
    void setStopEnabled(bool enabled) override { m_form.stopomleidingnormaal->setEnabled(enabled); }

private:
    TForm1 &m_form;
};

constexpr int StatusPollIntervalMs = 1000;

} // namespace

TForm1::TForm1(QWidget *parent)
    : QMainWindow(parent)
{
    setupUi(this);
    // The menu names the program with the project's version, set in one place.
    ZarvikMediaPlayer101->setText(QStringLiteral("Zarvik ToNeKaStEeL " TK_VERSION_SHORT));
    Edit1->setColor(syscolors::clActiveCaption());
    // The layout gives the client area's size; the window is that plus the menu bar.
    const int clientWidth = property("clientWidth").toInt();
    const int menuHeight = qMax(MainMenu1->heightForWidth(clientWidth), MainMenu1->sizeHint().height());
    setFixedSize(clientWidth, menuHeight + property("clientHeight").toInt());
    applyBorderFlags(this, false);
    placeAsDesigned(this);

    OpenDialog1 = new TOpenDialog(this);
    Timer1 = new QTimer(this);
    Timer1->setInterval(StatusPollIntervalMs);

    connect(Afsluiten1, &QAction::triggered, this, &TForm1::Afsluiten1Click);
    connect(openen1, &QAction::triggered, this, &TForm1::openen1Click);
    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(ZarvikMediaPlayer101, &QAction::triggered, this, &TForm1::ZarvikMediaPlayer101Click);
    connect(Image1, &TImage::clicked, this, &TForm1::Image1Click);
    connect(Image3, &TImage::clicked, this, &TForm1::Image1Click);
    connect(Image2, &TImage::clicked, this, &TForm1::Image2Click);
    connect(Opties1, &QAction::triggered, this, &TForm1::Opties1Click);
    connect(playomleidingnormaal, &TLabel::clicked, this, &TForm1::playomleidingnormaalClick);
    connect(stopomleidingnormaal, &TLabel::clicked, this, &TForm1::stopomleidingnormaalClick);
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    connect(Image4, &TImage::clicked, this, &TForm1::Image4Click);
    // After the connections: which pictures take clicks is known from them.
    moveByDragging(this);
    Timer1->start();
}

TForm1::~TForm1() = default;

void TForm1::setBorderStyle(BorderStyle style)
{
    if (style == m_borderStyle)
        return;
    m_borderStyle = style;
    rebuildWithFrame(this, style == BorderStyle::Single);
}

void TForm1::Afsluiten1Click()
{
    Form1->close();
}

void TForm1::openen1Click()
{
    openFile();
}

void TForm1::Button1Click()
{
    openFile();
}

void TForm1::openFile()
{
    if (!OpenDialog1->execute(this))
        return;
    MediaPlayer1->setFileName(OpenDialog1->fileName());
    MediaPlayer1->open();
}

void TForm1::Button2Click()
{
    Form1->close();
}

void TForm1::ZarvikMediaPlayer101Click()
{
    showWindow(Form2);
}

void TForm1::Image1Click()
{
    Button1->click();
}

void TForm1::Image2Click()
{
    Button2->click();
}

void TForm1::Opties1Click()
{
    showWindow(Form3);
}

void TForm1::playomleidingnormaalClick()
{
    MediaPlayer1->play();
}

void TForm1::stopomleidingnormaalClick()
{
    MediaPlayer1->stop();
}

void TForm1::Timer1Timer()
{
    PlayerPollView view(*this);
    statusPollTick(view);
}

void TForm1::Image4Click()
{
    Image3->setVisible(Image3->isHidden());
}
