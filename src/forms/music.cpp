#include "forms/music.h"

#include "core/errors.h"
#include "core/statuspoll.h"
#include "core/version.h"
#include "forms/globals.h"
#include "forms/playercommands.h"
#include "forms/unit2.h"
#include "forms/unit3.h"
#include "widgets/keyboardchoices.h"
#include "widgets/syscolors.h"
#include "widgets/topendialog.h"
#include "widgets/windowdrag.h"
#include "widgets/windowframe.h"

#include <QAction>
#include <QCoreApplication>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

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
// How far the keys move in the file.
constexpr std::int64_t SeekStepMs = 5000;

// The first dropped item, which must be a file on this machine. The refusals are the
// player's own words, in the desktop's language where there is a translation.
QString droppedFile(const QList<QUrl> &urls)
{
    const QUrl &url = urls.constFirst();
    if (!url.isLocalFile())
        throw Exception(QCoreApplication::translate("Drop", "Only a file on this computer can be opened, not %1")
                            .arg(url.toDisplayString()));
    const QString path = url.toLocalFile();
    if (QFileInfo(path).isDir())
        throw Exception(QCoreApplication::translate("Drop", "“%1” is a folder; drop a file to open it")
                            .arg(QFileInfo(path).fileName()));
    return path;
}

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
    // The pictures that open take the keyboard too, after the bar (first, in "Klassiek")
    // and the text box (which keeps the focus at start): Tab reaches those shown, Space or
    // Enter clicks them. The exit picture takes no tab stop, so that Tab and Space cannot
    // end the program by mistake; the menu's "Afsluiten" and the window manager's close key
    // are the keyboard's ways out.
    auto *keys = new KeyboardChoices(this);
    keys->addGroup(QList<TImage *> { Image4, Image3, Image1 });
    setTabOrder(MediaPlayer1, Edit1);
    setTabOrder(Edit1, Image4);
    setTabOrder(Image4, Image3);
    setTabOrder(Image3, Image1);
    setAcceptDrops(true);
    addPlayerKeys();
    // After the connections: which pictures take clicks is known from them.
    moveByDragging(this);
    Timer1->start();
}

// Keys for playing and stopping in every look, none of which a control of the window
// already takes: the media keys, and Ctrl+P (play) and Ctrl+. (stop) for keyboards without
// them. They run what the shown look's controls run, and only when that control would take
// a click. The play key of most keyboards is a play/pause key, and X reports it as "play".
//
// Pausing and moving in the file take the keys desktop music players give them where they
// do not clash here: Ctrl+Space pauses and resumes (Space itself presses the bar's focused
// button in "Klassiek"), Alt+Left and Alt+Right go back and forward 5 s (Left and Right
// move the text box's caret and the bar's focus, Shift and Ctrl with them select and move
// by words; Alt with an arrow is nobody's here, and only letters follow Alt in the menus).
// Ctrl+Up and Ctrl+Down raise and lower the volume by 5 %: the text box has no lines to
// move between and the bar goes only left and right, so no control here takes them. The
// volume keys of the keyboard are left to the desktop, which takes them for its own
// volume before any window sees them.
// The next and previous media keys are left alone: with one file there is no next, and a
// desktop that offers them as "next track" should not find them moving within a file.
void TForm1::addPlayerKeys()
{
    using namespace playercommands;
    const auto addKeys = [this](QList<QKeySequence> keys, auto handler) {
        auto *action = new QAction(this);
        action->setShortcuts(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, handler);
        addAction(action);
    };
    addKeys({ QKeySequence(Qt::CTRL | Qt::Key_P) }, [this] { run(*this, Command::Play); });
    addKeys({ QKeySequence(Qt::Key_MediaStop), QKeySequence(Qt::CTRL | Qt::Key_Period) },
        [this] { run(*this, Command::Stop); });
    addKeys({ QKeySequence(Qt::Key_MediaPlay), QKeySequence(Qt::Key_MediaTogglePlayPause),
                QKeySequence(Qt::CTRL | Qt::Key_Space) },
        [this] { playPause(*this); });
    addKeys({ QKeySequence(Qt::Key_MediaPause) }, [this] { pause(*this); });
    addKeys({ QKeySequence(Qt::ALT | Qt::Key_Left) }, [this] { seekBy(*this, -SeekStepMs); });
    addKeys({ QKeySequence(Qt::ALT | Qt::Key_Right) }, [this] { seekBy(*this, SeekStepMs); });
    addKeys({ QKeySequence(Qt::CTRL | Qt::Key_Up) }, [this] { stepVolume(*this, 1); });
    addKeys({ QKeySequence(Qt::CTRL | Qt::Key_Down) }, [this] { stepVolume(*this, -1); });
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
    // The open's action budget starts inside the open: the time spent choosing the file is
    // the user's, not the device's.
    MediaPlayer1->open();
}

void TForm1::openPath(const QString &path)
{
    OpenDialog1->setFileName(path);
    MediaPlayer1->setFileName(path);
    MediaPlayer1->open();
}

void TForm1::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent *event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty())
        return;
    event->acceptProposedAction();
    // Opened once the drop is over: the drag source waits for the drop's answer, and
    // neither the open nor an error box should keep it waiting.
    QTimer::singleShot(0, this, [this, urls] { openPath(droppedFile(urls)); });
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
